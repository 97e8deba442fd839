#pragma once
// Replacing and renaming files without ever losing one that is already there: a rename that never
// replaces what a name holds, and the replacement of a file of one's own only while its name still holds
// that very file. The trash's move, the browser's renames and file operations, the editor's copies of
// unsaved work and the names given to what a killed writer left behind all go through here.
#include <cstdint>
#include <string>

namespace vell {

// Renames from to to unless to exists, never replacing what is there: renameat2 with RENAME_NOREPLACE
// where the file system has it, else RenameNoReplaceByLink. 0 on success, else the errno: EEXIST when to
// exists, and any other refusal of the rename as the rename gave it (EINVAL for a folder moved into
// itself stays EINVAL; only a file system shown to lack the flag takes the fallback).
int RenameNoReplace(const std::string& from, const std::string& to);
// The same for a file system without RENAME_NOREPLACE. Atomic for a file or link, which gets its new name
// as a hard link (the link fails when the name is taken) before its old name goes, and for a folder,
// which first claims its new name as an empty folder of its own that the rename then replaces (a
// folder replaces only an empty folder). Where the file system has no hard links either, it is
// RenameNoReplaceByClaim, which is not atomic.
int RenameNoReplaceByLink(const std::string& from, const std::string& to);
// The last way, for a file system with neither the flag nor hard links: the name is claimed by an empty
// file made exclusively (so that no writer that makes its files exclusively, nor another rename of ours,
// can take it), and from is renamed over that claim once it is seen to be still the claim. NOT atomic:
// an empty file is seen under to for that moment, and a program that renames its own file over to in
// the instant between the look and the rename loses that file. 0 or the errno, as above.
int RenameNoReplaceByClaim(const std::string& from, const std::string& to);

// Which file a name led to: a later look tells whether the name still holds that very file, not another
// one put in its place (its inode number may be one freed meanwhile: the modification time tells them
// apart).
struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t ModifiedSeconds = 0;
    int64_t ModifiedNanoseconds = 0;
    bool Known() const { return Inode != 0; }
    // The regular file path names (a link is not followed); unknown when there is none.
    static TFileIdentity Of(const std::string& path);
    bool operator==(const TFileIdentity&) const = default;
};

// Puts the file fresh in place of name while name still holds own (a file of the caller's, which goes):
// the look and the replacement are one step where the file system can exchange two names (name is never
// missing then), else ReplaceOwnFileByMoving. Nothing but own is ever replaced. 0 when done; EEXIST when
// name holds another file (it stays, and fresh stays where it is); ENOENT when name holds nothing; else the
// errno. aside: a free name in the same folder for the fallback's look.
int ReplaceOwnFile(const std::string& fresh, const std::string& name, const TFileIdentity& own,
                   const std::string& aside);
// The fallback of ReplaceOwnFile without an exchange of names: what name holds moves to aside
// (RenameNoReplace) and is looked at there; own goes and fresh takes the name unless another file took it
// meanwhile; another file goes back to its name. name is missing for that moment.
int ReplaceOwnFileByMoving(const std::string& fresh, const std::string& name, const TFileIdentity& own,
                           const std::string& aside);

} // namespace vell
