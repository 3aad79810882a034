#include "io/yaml_survey.hpp"

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

namespace zelt {
namespace {

// Thrown by the event handler to end the pass; the message is the failure's.
struct Refused {
    std::string message;
};

std::string position(const YAML::Mark& m) { return fmt::format("line {}, column {}", m.line + 1, m.column + 1); }

// Counts documents and, for each node, its size with aliases written out: a
// scalar weighs one plus its length, a collection one plus its members, an
// alias what its anchored node weighs.
class Survey : public YAML::EventHandler {
public:
    Survey(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

    std::size_t documents() const { return documents_; }

    void OnDocumentStart(const YAML::Mark& mark) override {
        // Every document takes at least one token, except one that starts
        // on a token that cannot start a node: the reader leaves that token
        // where it is, and the next document starts on it again.
        if (documents_ > 0 && mark.pos == last_start_) {
            const char c = mark.pos >= 0 && static_cast<std::size_t>(mark.pos) < text_.size() ? text_[mark.pos] : '?';
            const bool printable = c > ' ' && c < 0x7F;
            throw Refused{fmt::format("unexpected {}at {}: a value or a new document must start there",
                                      printable ? fmt::format("`{}` ", c) : std::string(), position(mark))};
        }
        last_start_ = mark.pos;
        ++documents_;
        weights_.clear();  // anchors are numbered per document
    }
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { complete(1, anchor); }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
        complete(1 + value.size(), anchor);
    }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        if (anchor >= weights_.size() || weights_[anchor] == open)
            throw Refused{fmt::format("the alias at {} lies inside the node it names", position(mark))};
        add(weights_[anchor]);
    }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        start(anchor);
    }
    void OnSequenceEnd() override { finish(); }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
        start(anchor);
    }
    void OnMapEnd() override { finish(); }

private:
    static constexpr std::size_t open = std::numeric_limits<std::size_t>::max();

    struct Collection {
        std::size_t weight;
        YAML::anchor_t anchor;
    };

    void remember(YAML::anchor_t anchor, std::size_t weight) {
        if (anchor == YAML::NullAnchor) return;
        if (anchor >= weights_.size()) weights_.resize(anchor + 1, 0);
        weights_[anchor] = weight;
    }

    // `w` more for the innermost open collection (or the documents).
    void add(std::size_t w) {
        std::size_t& into = stack_.empty() ? total_ : stack_.back().weight;  // never above the limit
        if (w > limit_ - into)
            throw Refused{fmt::format("aliases expand the text to more than {} nodes and characters", limit_)};
        into += w;
    }

    void complete(std::size_t w, YAML::anchor_t anchor) {
        remember(anchor, w);
        add(w);
    }

    void start(YAML::anchor_t anchor) {
        remember(anchor, open);
        stack_.push_back({1, anchor});
    }

    void finish() {
        const Collection c = stack_.back();
        stack_.pop_back();
        complete(c.weight, c.anchor);
    }

    std::string_view text_;
    std::size_t limit_;
    std::size_t documents_ = 0;
    long last_start_ = -1;
    std::size_t total_ = 0;
    std::vector<Collection> stack_;
    std::vector<std::size_t> weights_;  // by anchor number; `open` while the node is read
};

}  // namespace

std::size_t expansion_limit(std::size_t text_size) {
    // A text without aliases weighs at most about twice its length.
    return (std::size_t{1} << 20) + 16 * std::min(text_size, std::numeric_limits<std::size_t>::max() / 32);
}

Result<std::size_t> survey_yaml(std::string_view text) {
    std::istringstream in{std::string(text)};
    Survey survey(text, expansion_limit(text.size()));
    try {
        YAML::Parser parser(in);
        while (parser.HandleNextDocument(survey)) {
        }
    } catch (const Refused& r) {
        return fail(r.message);
    } catch (const YAML::Exception& e) {
        return fail(e.what());
    }
    return survey.documents();
}

}  // namespace zelt
