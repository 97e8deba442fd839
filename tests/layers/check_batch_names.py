#!/usr/bin/env python3
"""check_batch_names.py <checkout> <folder>...

The files of a test program, and of the dialogs' library, are compiled eight to a batch, so a name
declared at namespace level in one file (its anonymous namespace, a file-level constant or helper) is
seen by the files after it in the same batch: two files declaring the same name fail to compile
together, or an overload of one file's helper is taken by a call in another. Which files share a
batch changes as files are added, so every such name must be its file's own within the whole target.
Fails, listing each name and its files, when two files of one folder declare the same name at
namespace level.

Declarations are found by the project's layout: a namespace-level declaration starts in the first
column; bodies, members and statements are indented.
"""
import collections
import os
import re
import sys

# "struct Name", "class Name", "enum [class] Name", "using Name =".
TYPE = re.compile(r'^(?:struct|class|enum(?:\s+class)?|union)\s+(\w+)|^using\s+(\w+)\s*=')
# "[static|inline|constexpr|const ...] Type Name(" / "= " / "[" / "{" / ";" / ","
VALUE = re.compile(r'^(?:(?:static|inline|constexpr|const|extern)\s+)*'
                   r'(?:[\w:]+(?:<[^;{}()]*>)?[\s*&]+)+(\w+)\s*(?:\(|=|\[|\{|;|,)')
SKIP_START = ('TEST', 'INSTANTIATE_TEST', 'using namespace', 'using ', 'namespace', 'template', 'return',
              'extern "C"', 'Q_', 'public:', 'private:', 'protected:')


def names_of(path):
    found = set()
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            if not line or line[0] in ' \t#/}{\n\r*':
                continue
            m = TYPE.match(line)
            if m:
                found.add(m.group(1) or m.group(2))
                continue
            if line.startswith(SKIP_START):
                continue
            m = VALUE.match(line)
            if m and m.group(1) not in ('operator', 'main'):
                found.add(m.group(1))
    return found


def main(argv):
    root = argv[1]
    offences = []
    for folder in argv[2:]:
        directory = os.path.join(root, folder)
        if not os.path.isdir(directory):
            continue
        owners = collections.defaultdict(list)
        for name in sorted(os.listdir(directory)):
            if name.endswith('.cpp'):
                for declared in names_of(os.path.join(directory, name)):
                    owners[declared].append(name)
        for declared, files in sorted(owners.items()):
            if len(files) > 1:
                offences.append(f'{folder}: "{declared}" is declared by {", ".join(files)}')
    for offence in offences:
        print(offence)
    if offences:
        print(f'{len(offences)} name(s) shared by files compiled in batches: give each its file\'s own wording '
              'or move it to a header of their own')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
