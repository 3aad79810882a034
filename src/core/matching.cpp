#include "core/matching.hpp"

#include <cstdint>
#include <limits>

namespace zelt {
namespace {

constexpr std::size_t none = unmatched;

// Edmonds' blossom algorithm: a greedy matching, then an augmenting path
// from each vertex left free. A vertex from which no augmenting path starts
// is left free by every maximum matching.
class Matching {
public:
    explicit Matching(const std::vector<std::vector<std::size_t>>& adj)
        : adj_(adj), n_(adj.size()), match_(n_, none), parent_(n_, none), base_(n_), used_(n_, 0), flower_(n_, 0),
          mark_(n_, 0) {
        for (std::size_t v = 0; v < n_; ++v) base_[v] = v;
    }

    std::optional<std::size_t> run(std::vector<std::size_t>& mate) {
        for (std::size_t v = 0; v < n_; ++v) {
            if (match_[v] != none) continue;
            for (const std::size_t w : adj_[v])
                if (match_[w] == none) {
                    match_[v] = w;
                    match_[w] = v;
                    break;
                }
        }
        for (std::size_t v = 0; v < n_; ++v) {
            if (match_[v] != none) continue;
            std::size_t end = find_path(v);
            if (end == none) {
                mate = match_;
                return v;
            }
            while (end != none) {  // flip the path
                const std::size_t p = parent_[end], next = match_[p];
                match_[end] = p;
                match_[p] = end;
                end = next;
            }
        }
        mate = match_;
        return std::nullopt;
    }

private:
    std::size_t lca(std::size_t a, std::size_t b) {
        ++lca_stamp_;
        for (;;) {
            a = base_[a];
            mark_[a] = lca_stamp_;
            if (match_[a] == none) break;
            a = parent_[match_[a]];
        }
        for (;;) {
            b = base_[b];
            if (mark_[b] == lca_stamp_) return b;
            b = parent_[match_[b]];
        }
    }

    void mark_path(std::size_t v, std::size_t b, std::size_t child) {
        while (base_[v] != b) {
            flower_[base_[v]] = flower_[base_[match_[v]]] = flower_stamp_;
            parent_[v] = child;
            child = match_[v];
            v = parent_[match_[v]];
        }
    }

    std::size_t find_path(std::size_t root) {
        for (const std::size_t v : touched_) {  // undo the previous search
            parent_[v] = none;
            base_[v] = v;
        }
        touched_.assign(1, root);
        ++used_stamp_;
        used_[root] = used_stamp_;
        queue_.assign(1, root);
        for (std::size_t q = 0; q < queue_.size(); ++q) {
            const std::size_t v = queue_[q];
            for (const std::size_t to : adj_[v]) {
                if (base_[v] == base_[to] || match_[v] == to) continue;
                if (to == root || (match_[to] != none && parent_[match_[to]] != none)) {
                    const std::size_t cur = lca(v, to);
                    ++flower_stamp_;
                    mark_path(v, cur, to);
                    mark_path(to, cur, v);
                    // Only vertices of the tree can lie in the blossom.
                    for (const std::size_t i : touched_)
                        if (flower_[base_[i]] == flower_stamp_) {
                            base_[i] = cur;
                            if (used_[i] != used_stamp_) {
                                used_[i] = used_stamp_;
                                queue_.push_back(i);
                            }
                        }
                } else if (parent_[to] == none) {
                    parent_[to] = v;
                    touched_.push_back(to);
                    if (match_[to] == none) return to;
                    const std::size_t next = match_[to];
                    used_[next] = used_stamp_;
                    queue_.push_back(next);
                    touched_.push_back(next);
                }
            }
        }
        return none;
    }

    const std::vector<std::vector<std::size_t>>& adj_;
    std::size_t n_;
    std::vector<std::size_t> match_, parent_, base_;
    std::vector<std::uint64_t> used_, flower_, mark_;
    std::uint64_t used_stamp_ = 0, flower_stamp_ = 0, lca_stamp_ = 0;
    std::vector<std::size_t> queue_, touched_;
};


}  // namespace

std::optional<std::size_t> perfect_matching(const std::vector<std::vector<std::size_t>>& adjacency,
                                            std::vector<std::size_t>& mate) {
    return Matching(adjacency).run(mate);
}

}  // namespace zelt
