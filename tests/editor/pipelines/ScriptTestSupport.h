#pragma once
// What the script and save tests share: a script run in a folder of its own, and files read back.
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/pipelines/ScriptParser.h"
#include "raster/DIBSurface.h"

namespace vell::test {

inline std::string LastLogLine(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

// Runs script text in a folder of its own; the log lands there too.
struct TScriptRun {
    TempDir Dir;
    TScriptParser Parser;
    int Code = -1;
    std::string Log;

    explicit TScriptRun(const std::string& text, const std::function<void(const TempDir&)>& prepare = {}) {
        if (prepare) prepare(Dir);
        test::WriteFileBytes(Dir.File("job.txt"), text);
        Code = Parser.Run(Dir.File("job.txt"), Dir.Path());
        Log = LastLogLine(Dir.File("script.log"));
    }
    std::string Var(const std::string& name, int index = 0) {
        TVar* var = Parser.Vars.Find(name);
        return var ? var->Get(index) : "<none>";
    }
    TFastLayerList& Stack(const std::string& image, int frame = 0) {
        return *Parser.Images.Find(image)->Document->GetFrameRaw(frame)->Layers;
    }
};

// Reads a written file back as 24 bits.
inline std::unique_ptr<TDIBSurface> ReadBack(const std::string& path) {
    auto surface = std::make_unique<TDIBSurface>();
    surface->SetSwappable(false);
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(path, options, {}, true);
    if (doc.Count() == 0) return surface;
    doc.RefreshAll();
    surface->CopyFrom(*doc.GetFrameRaw(0)->Layers->Composite->Surface);
    if (GetDIBColorDepth(*surface) != 24) surface->SetBitCount(24);
    return surface;
}

} // namespace vell::test
