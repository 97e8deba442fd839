/*
 * Builds a tree of colours, shrinks it to a wanted number of leaves and maps a bitmap onto the
 * leaves' averages. Colours are added first, then Reduce, BuildPalette and IndexOf follow in that
 * order. Trimming, counting and numbering are visitors run by one post-order walk, so a node is
 * handled after everything below it. Nodes keep the tree's NodeCount and LeafCount current as they
 * are created, turned into leaves and destroyed, and the reducing loops steer by these counts.
 */
#include "raster/Octree.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "raster/QuantBitmap.h"

namespace vell {

namespace {

constexpr int32_t LeafDepth = 6;
// Trimming starts at TrimAt but goes on down to TrimTo, so that the next few new nodes do not set
// off another trim at once.
constexpr int32_t TrimAt = 100001;
constexpr int32_t TrimTo = 99000;

// Takes one bit of each channel, the highest at depth 0: red counts 4, green 2, blue 1. For
// $FF8000 depth 0 gives 6 and depth 1 gives 4.
inline int32_t ChildIndex(uint32_t color, int32_t depth) {
    const int32_t bit = 7 - depth;
    return static_cast<int32_t>((((color >> (16 + bit)) & 1) << 2) | (((color >> (8 + bit)) & 1) << 1) |
                                ((color >> bit) & 1));
}

void WalkNode(TOctreeNode& node, int32_t depth, TOctreeNodeVisitor& visitor, TOctreeNodeVisitor* also,
              bool& continueWalk) {
    if (node.ChildCount > 0)
        for (auto& child : node.Children) {
            if (!child) continue;
            WalkNode(*child, depth + 1, visitor, also, continueWalk);
            if (!continueWalk) return;
        }
    // The visitor may free this node's children here, as the loop over them is over. The second
    // visitor then sees the node as the first one left it.
    visitor.Visit(node, depth, continueWalk);
    if (also != nullptr && continueWalk) also->Visit(node, depth, continueWalk);
}

} // namespace

TOctreeNode::TOctreeNode(TOctree& owner, TOctreeNode* parent) : Owner(owner), Parent(parent) {
    ++Owner.NodeCount;
    if (Parent != nullptr) ++Parent->ChildCount;
}

TOctreeNode::~TOctreeNode() {
    // Children go first, while this node's counters can still take the decrements their
    // destructors make.
    for (auto& child : Children)
        child.reset();
    --Owner.NodeCount;
    if (Parent != nullptr) --Parent->ChildCount;
    if (IsLeaf) {
        // A leaf joined to a sibling already left LeafCount in JoinRootLeaves.
        if (MergedInto == nullptr) --Owner.LeafCount;
        if (Parent != nullptr) --Parent->LeafChildCount;
    }
}

void TOctreeNode::MakeLeaf() {
    if (IsLeaf) return;
    IsLeaf = true;
    ++Owner.LeafCount;
    if (Parent != nullptr) ++Parent->LeafChildCount;
}

// For a fork of three leaves NodeCount drops by 3 and LeafCount by 2: three leaves go and this
// node becomes one.
void TOctreeNode::Merge() {
    for (auto& child : Children)
        child.reset();
    MakeLeaf();
}

TOctree::TOctree() {
    Root = std::make_unique<TOctreeNode>(*this, nullptr);
}

TOctree::~TOctree() {
    Root.reset();
}

void TOctree::AddColor(uint32_t color) {
    const int64_t r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    TOctreeNode* node = Root.get();
    for (int32_t depth = 0;; ++depth) {
        // Every node on the path, the root included, takes the colour, so a fork can later drop
        // its children without losing pixels.
        ++node->PixelCount;
        node->RedSum += r;
        node->GreenSum += g;
        node->BlueSum += b;
        // After a trim this leaf may lie above LeafDepth; further colours of its branch end here
        // too.
        if (node->IsLeaf) break;
        auto& child = node->Children[static_cast<size_t>(ChildIndex(color, depth))];
        if (!child) {
            child = std::make_unique<TOctreeNode>(*this, node);
            if (depth + 1 == LeafDepth) child->MakeLeaf();
        }
        node = child.get();
    }
    // Trimming may free the node just reached, so it waits until the descent is done.
    if (NodeCount >= TrimAt) {
        Threshold = 1;
        while (NodeCount > TrimTo) {
            const int64_t smallestFork = TrimPass();
            ++Threshold;
            // Passes below the smallest fork would merge nothing: go straight to it.
            if (NodeCount > TrimTo && smallestFork > Threshold) Threshold = smallestFork;
        }
    }
}

int64_t TOctree::TrimPass() {
    TTrimNodeVisitor trim;
    Walk(trim);
    return trim.MinPixels;
}

namespace {

int64_t Distance(const TOctreeNode& a, const TOctreeNode& b) {
    int64_t sum = 0;
    for (const auto& [x, y] : {std::pair{a.RedSum, b.RedSum}, std::pair{a.GreenSum, b.GreenSum},
                               std::pair{a.BlueSum, b.BlueSum}}) {
        // Compares whole-number average colours; the lower bound of 1 prevents division by zero.
        const int64_t d = x / std::max<int64_t>(1, a.PixelCount) - y / std::max<int64_t>(1, b.PixelCount);
        sum += d * d;
    }
    return sum;
}

// The root's leaves: the one with the fewest pixels joins the sibling nearest in colour, until
// colorCount are left.
void JoinRootLeaves(TOctree& tree, int32_t colorCount) {
    while (tree.LeafCount > colorCount) {
        std::vector<TOctreeNode*> leaves;
        for (auto& child : tree.Root->Children)
            if (child && child->MergedInto == nullptr) leaves.push_back(child.get());
        if (leaves.size() < 2) return;
        TOctreeNode* smallest = *std::min_element(
            leaves.begin(), leaves.end(), [](auto* a, auto* b) { return a->PixelCount < b->PixelCount; });
        TOctreeNode* nearest = nullptr;
        for (TOctreeNode* leaf : leaves)
            if (leaf != smallest &&
                (nearest == nullptr || Distance(*leaf, *smallest) < Distance(*nearest, *smallest)))
                nearest = leaf;
        nearest->PixelCount += smallest->PixelCount;
        nearest->RedSum += smallest->RedSum;
        nearest->GreenSum += smallest->GreenSum;
        nearest->BlueSum += smallest->BlueSum;
        // Leaves that joined smallest earlier are redirected, because IndexOf follows a single
        // link: if A joined B and B now joins C, A must point to C.
        for (auto& child : tree.Root->Children)
            if (child && child->MergedInto == smallest) child->MergedInto = nearest;
        smallest->MergedInto = nearest;
        // The node stays in the tree, so no destructor lowers the count for it.
        --tree.LeafCount;
    }
}

} // namespace

void TOctree::Reduce(int32_t colorCount) {
    Threshold = 1;
    while (LeafCount > colorCount) {
        if (Root->IsFork()) {
            JoinRootLeaves(*this, colorCount);
            return;
        }
        TTrimNodeVisitor trim;
        TCountSmallForkNodes small;
        // A pass runs to its end even when the target is met midway, so fewer than colorCount
        // leaves may remain.
        Walk(trim, &small);
        // Set before Count, which reads it. Being the smallest remaining fork's size, it lets the
        // next pass merge at least that fork, unless it is the root.
        Threshold = trim.MinPixels;
        small.Count(*this);
        const int64_t d = int64_t(NodeCount) - colorCount;
        // With Threshold 5 and nodes of 5, 6 and 9 pixels, SmallForks is 4, 9, 17, 17; for d = 12
        // only the step of 2 falls short, so Threshold becomes 7.
        if (SmallForks[3] < d)
            Threshold += 8;
        else if (SmallForks[2] < d)
            Threshold += 4;
        else if (SmallForks[1] < d)
            Threshold += 2;
    }
}

void TOctree::BuildPalette() {
    TColorIndexVisitor numbering;
    // Both walks must visit in the same order and skip the same nodes, since the nth leaf numbered
    // has to own the nth entry appended.
    Walk(numbering);
    Palette = TColorTable{};
    PaletteCount = 0;
    TGetColorEntry entries(*this);
    Walk(entries);
}

int32_t TOctree::IndexOf(uint32_t color) const {
    const TOctreeNode* node = Root.get();
    for (int32_t depth = 0; !node->IsLeaf; ++depth) {
        const TOctreeNode* child = node->Children[static_cast<size_t>(ChildIndex(color, depth))].get();
        if (child == nullptr) return 0; // a colour that was never added
        node = child->MergedInto != nullptr ? child->MergedInto : child;
    }
    return node->PaletteIndex;
}

void TOctree::Walk(TOctreeNodeVisitor& visitor, TOctreeNodeVisitor* also) {
    bool continueWalk = true;
    WalkNode(*Root, 0, visitor, also, continueWalk);
}

void TTrimNodeVisitor::Visit(TOctreeNode& node, int32_t depth, bool& continueWalk) {
    // Merging the last non-leaf child makes its parent a fork, which the same pass may then merge
    // as well. The root is left out.
    if (node.IsFork() && node.Parent != nullptr && node.PixelCount <= node.Owner.Threshold) node.Merge();
    TGetMinForkPixels::Visit(node, depth, continueWalk);
}

void TGetMinForkPixels::Visit(TOctreeNode& node, int32_t, bool&) {
    if (node.IsFork() && node.PixelCount < MinPixels) MinPixels = node.PixelCount;
}

void TCountSmallForkNodes::Visit(TOctreeNode& node, int32_t, bool&) {
    // In Reduce this runs after the trim visitor, so nodes merged in this pass are already leaves
    // and are not noted.
    if (!node.IsLeaf) FPixels.push_back(node.PixelCount);
}

void TCountSmallForkNodes::Count(TOctree& tree) const {
    static constexpr int64_t Steps[4] = {0, 2, 4, 8};
    for (int k = 0; k < 4; ++k) {
        tree.SmallForks[k] = 0;
        for (int64_t pixels : FPixels)
            if (tree.Threshold + Steps[k] >= pixels) tree.SmallForks[k] += pixels - 1;
    }
}

void TColorIndexVisitor::Visit(TOctreeNode& node, int32_t, bool&) {
    if (node.IsLeaf && node.MergedInto == nullptr) node.PaletteIndex = Next++;
}

void TGetColorEntry::Visit(TOctreeNode& node, int32_t, bool&) {
    if (!node.IsLeaf || node.MergedInto != nullptr || FTree.PaletteCount >= 256) return;
    TRGBQuad entry{};
    if (node.PixelCount > 0)
        entry = MakeRGBQuad(static_cast<uint8_t>(node.RedSum / node.PixelCount),
                            static_cast<uint8_t>(node.GreenSum / node.PixelCount),
                            static_cast<uint8_t>(node.BlueSum / node.PixelCount));
    FTree.Palette[static_cast<size_t>(FTree.PaletteCount++)] = entry;
}

std::unique_ptr<TDIB> OctreeQuantize(TDIB& bitmap, int32_t colorCount) {
    RequireBitmap24(bitmap);
    RequireArgument(colorCount >= 2 && colorCount <= 256, "OctreeQuantize: 2 to 256 colours");
    TOctree tree;
    const int32_t w = bitmap.Width, h = bitmap.Height;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = bitmap.GetScanLineReadOnly(y);
        for (int32_t x = 0; x < w; ++x, p += 3)
            tree.AddColor(Rgb24(p));
    }
    // Reduce comes first: numbering needs the final leaves, and the palette takes no more than
    // 256.
    tree.Reduce(colorCount);
    tree.BuildPalette();

    // The leaf a colour reaches depends on its top 6 bits only: look each such colour up once.
    std::vector<int16_t> cache(size_t(1) << 18, -1);
    auto result = NewBitmap8(w, h, tree.Palette);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = bitmap.GetScanLineReadOnly(y);
        uint8_t* out = result->GetScanLine(y);
        for (int32_t x = 0; x < w; ++x, p += 3) {
            // Three 6-bit parts make 18 bits, at most 262143, the last cache slot. The cache holds
            // int16_t so that -1 stays distinct from indices 0 to 255.
            const uint32_t key = (uint32_t(p[2] >> 2) << 12) | (uint32_t(p[1] >> 2) << 6) | (p[0] >> 2);
            int16_t& index = cache[key];
            if (index < 0) index = static_cast<int16_t>(tree.IndexOf(Rgb24(p)));
            out[x] = static_cast<uint8_t>(index);
        }
    }
    return result;
}

} // namespace vell
