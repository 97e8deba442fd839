#pragma once
// The octree quantiser: colours are told apart by their top 6 bits per channel; the tree is kept
// below about 100,000 nodes while colours are added, then small forks are merged until no more
// leaves than the wanted colours remain. Each leaf's average colour is a palette entry.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "raster/DIB.h"

namespace vell {

class TOctree;

class TOctreeNode {
public:
    TOctreeNode(TOctree& owner, TOctreeNode* parent);
    ~TOctreeNode();
    TOctreeNode(const TOctreeNode&) = delete;
    TOctreeNode& operator=(const TOctreeNode&) = delete;

    void MakeLeaf();
    // Frees the children and makes this node a leaf (it keeps their pixels in its sums).
    void Merge();
    // A fork: not a leaf, and all its children are leaves.
    bool IsFork() const { return !IsLeaf && ChildCount == LeafChildCount; }

    bool IsLeaf = false;
    TOctree& Owner;
    TOctreeNode* Parent;
    std::array<std::unique_ptr<TOctreeNode>, 8> Children;
    int64_t PixelCount = 0;
    int64_t RedSum = 0, GreenSum = 0, BlueSum = 0;
    int32_t PaletteIndex = 0;
    int32_t ChildCount = 0;
    int32_t LeafChildCount = 0;
    // A leaf of the root given up to a sibling: its colours take that sibling's entry.
    TOctreeNode* MergedInto = nullptr;
};

class TOctreeNodeVisitor {
public:
    virtual ~TOctreeNodeVisitor() = default;
    virtual void Visit(TOctreeNode& node, int32_t depth, bool& continueWalk) = 0;
};

class TOctree {
public:
    TOctree();
    ~TOctree();

    // Adds one colour ($RRGGBB), trimming the tree when it has grown to 100,001 nodes.
    void AddColor(uint32_t color);
    // Merges forks until at most colorCount leaves remain. The root is never merged (that would
    // leave one colour): its leaves join their nearest sibling one by one instead.
    void Reduce(int32_t colorCount);
    // Numbers the leaves and fills Palette with their average colours.
    void BuildPalette();
    // The palette index of the leaf a colour reaches.
    int32_t IndexOf(uint32_t color) const;
    // Children in index order, each completely, then the node itself (by visitor, then by also).
    void Walk(TOctreeNodeVisitor& visitor, TOctreeNodeVisitor* also = nullptr);
    // One trim pass; returns the smallest PixelCount of the forks left.
    int64_t TrimPass();

    std::unique_ptr<TOctreeNode> Root;
    int32_t NodeCount = 0;
    int32_t LeafCount = 0;
    TColorTable Palette{};
    int32_t PaletteCount = 0;
    int64_t Threshold = 0;
    // Pixels of small forks for the threshold steps 0, 2, 4 and 8.
    int64_t SmallForks[4] = {};
};

// The smallest PixelCount of all forks (999,999,999 when there is none).
class TGetMinForkPixels : public TOctreeNodeVisitor {
public:
    void Visit(TOctreeNode& node, int32_t depth, bool& continueWalk) override;
    int64_t MinPixels = 999999999;
};

// Merges every fork whose PixelCount is at most the tree's Threshold. As the walk visits a node
// after everything below it, it also finds the smallest PixelCount of the forks that remain.
class TTrimNodeVisitor : public TGetMinForkPixels {
public:
    void Visit(TOctreeNode& node, int32_t depth, bool& continueWalk) override;
};

// Over every node that is not a leaf: PixelCount - 1 into the counter of each step s (0, 2, 4, 8)
// for which Threshold + s >= PixelCount. The walk notes the nodes; Count adds them up for the
// tree's Threshold, so the walk can go along with a trim pass that decides that threshold.
class TCountSmallForkNodes : public TOctreeNodeVisitor {
public:
    void Visit(TOctreeNode& node, int32_t depth, bool& continueWalk) override;
    void Count(TOctree& tree) const;

private:
    std::vector<int64_t> FPixels;
};

// Numbers the leaves 0, 1, 2, ... in visit order.
class TColorIndexVisitor : public TOctreeNodeVisitor {
public:
    void Visit(TOctreeNode& node, int32_t depth, bool& continueWalk) override;
    int32_t Next = 0;
};

// Appends each leaf's average colour to the tree's palette.
class TGetColorEntry : public TOctreeNodeVisitor {
public:
    explicit TGetColorEntry(TOctree& tree) : FTree(tree) {}
    void Visit(TOctreeNode& node, int32_t depth, bool& continueWalk) override;

private:
    TOctree& FTree;
};

// A new 8-bit bitmap of the 24-bit bitmap's pixels with at most colorCount (2..256) colours.
// Raises EInvalidGraphicOperation for another depth or count.
std::unique_ptr<TDIB> OctreeQuantize(TDIB& bitmap, int32_t colorCount);

} // namespace vell
