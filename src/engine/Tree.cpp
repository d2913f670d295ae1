#include "engine/Tree.h"

namespace tidewell {

namespace {
// Priorities are drawn uniformly from [0, kMaxPriority]; -1 marks a node being deleted,
// below every real priority.
constexpr std::int32_t kMaxPriority = 2147483646;
constexpr std::int32_t kDeletePriority = -1;
}  // namespace

CTree::CTree() : FRandom(std::random_device{}()) {}

CTree::CTree(std::uint32_t seed) : FRandom(seed) {}

CTree::~CTree()
{
    Clear();
}

RUN_NODE* CTree::Insert(std::uint32_t start, std::uint32_t length)
{
    return Link(start, length, false);
}

RUN_NODE* CTree::InsertInClusterOrder(std::uint32_t start, std::uint32_t length)
{
    return Link(start, length, true);
}

RUN_NODE* CTree::Link(std::uint32_t start, std::uint32_t length, bool byStart)
{
    auto* node = new RUN_NODE;
    node->Priority = std::uniform_int_distribution<std::int32_t>(0, kMaxPriority)(FRandom);
    node->Start = start;
    node->Length = length;

    // Equal lengths go left, so the new run lands before every run of its length; in
    // cluster order only before those that start lower (a later insert of a cluster-order
    // build), after those that start higher.
    RUN_NODE* parent = nullptr;
    RUN_NODE** link = &FRoot;
    while (*link != nullptr) {
        parent = *link;
        const bool after = length > parent->Length || (byStart && length == parent->Length && start < parent->Start);
        link = after ? &parent->Right : &parent->Left;
    }
    node->Parent = parent;
    *link = node;
    Sift(node);
    return node;
}

RUN_NODE* CTree::FindBestFit(std::uint32_t length) const
{
    RUN_NODE* candidate = nullptr;
    for (RUN_NODE* node = FRoot; node != nullptr;) {
        if (length > node->Length) {
            node = node->Right;
        } else {
            candidate = node;
            node = node->Left;
        }
    }
    return candidate;
}

void CTree::Delete(RUN_NODE* node)
{
    if (node == nullptr)
        return;
    // Sinking below every real priority rotates the node down until it is a leaf.
    node->Priority = kDeletePriority;
    Sift(node);
    Replace(node, nullptr);
    delete node;
}

void CTree::Clear()
{
    // Releasing bottom-up leaves the same empty tree as deleting the root repeatedly,
    // without the rotations.
    RUN_NODE* node = FRoot;
    while (node != nullptr) {
        if (node->Left != nullptr) {
            node = node->Left;
        } else if (node->Right != nullptr) {
            node = node->Right;
        } else {
            RUN_NODE* parent = node->Parent;
            if (parent != nullptr) {
                (parent->Left == node ? parent->Left : parent->Right) = nullptr;
            }
            delete node;
            node = parent;
        }
    }
    FRoot = nullptr;
}

// Puts `by` where x hangs under x's parent (or at the root).
void CTree::Replace(RUN_NODE* x, RUN_NODE* by)
{
    RUN_NODE* parent = x->Parent;
    if (parent == nullptr) {
        FRoot = by;
    } else if (parent->Left == x) {
        parent->Left = by;
    } else {
        parent->Right = by;
    }
    if (by != nullptr)
        by->Parent = parent;
}

// Rotating right at X (left child L); a, b, c are subtrees:
//        X              L
//       / \            / \    .
//      L   c   ==>    a   X
//     / \                / \  .
//    a   b              b   c
void CTree::RotateRight(RUN_NODE* x)
{
    if (x == nullptr || x->Left == nullptr)
        return;
    RUN_NODE* l = x->Left;
    Replace(x, l);
    x->Left = l->Right;
    if (x->Left != nullptr)
        x->Left->Parent = x;
    l->Right = x;
    x->Parent = l;
}

void CTree::RotateLeft(RUN_NODE* x)
{
    if (x == nullptr || x->Right == nullptr)
        return;
    RUN_NODE* r = x->Right;
    Replace(x, r);
    x->Right = r->Left;
    if (x->Right != nullptr)
        x->Right->Parent = x;
    r->Left = x;
    x->Parent = r;
}

// Moves the node up or down until its parent outranks it and it outranks its children.
//
// When both children outrank it (only a node sinking for deletion meets this), the child
// with the higher priority is rotated up, the left one on a tie. Always taking the left one
// would leave the right child under a lower priority: the heap order breaks and, over many
// deletions, the tree grows hundreds of levels deep.
void CTree::Sift(RUN_NODE* node)
{
    for (;;) {
        RUN_NODE* parent = node->Parent;
        RUN_NODE* left = node->Left;
        RUN_NODE* right = node->Right;
        if (parent != nullptr && parent->Priority < node->Priority) {
            if (parent->Left == node) {
                RotateRight(parent);
            } else {
                RotateLeft(parent);
            }
        } else if (left != nullptr && left->Priority > node->Priority &&
                   (right == nullptr || left->Priority >= right->Priority)) {
            RotateRight(node);
        } else if (right != nullptr && right->Priority > node->Priority) {
            RotateLeft(node);
        } else {
            return;
        }
    }
}

}  // namespace tidewell
