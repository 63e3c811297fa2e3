#include "settings/py_json.h"

#include "core/py_format.h"
#include "core/utf8.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace talmyr {

namespace {

void append_u_escape(std::string& out, unsigned v) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int k = 3; k >= 0; --k) out += hex[(v >> (4 * k)) & 0xF];
}

void append_string(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0xFFFD;
        next_utf8(s, i, &cp);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (cp >= 0x20 && cp < 0x7F) {
                    out += static_cast<char>(cp);
                } else if (cp > 0xFFFF) {
                    char32_t v = cp - 0x10000;
                    append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
                    append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
                } else {
                    append_u_escape(out, static_cast<unsigned>(cp));
                }
        }
    }
    out += '"';
}

void append_value(std::string& out, const nlohmann::ordered_json& v, int depth, std::string_view newline,
                  int indent) {
    using T = nlohmann::ordered_json::value_t;
    if (depth >= kMaxJsonDepth && (v.is_object() || v.is_array()))
        throw std::length_error("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    auto line_start = [&](int level) {
        out += newline;
        out.append(static_cast<size_t>(level) * static_cast<size_t>(indent), ' ');
    };
    switch (v.type()) {
        case T::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                line_start(depth + 1);
                append_string(out, it.key());
                out += ": ";
                append_value(out, it.value(), depth + 1, newline, indent);
            }
            line_start(depth);
            out += '}';
            return;
        }
        case T::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                line_start(depth + 1);
                append_value(out, e, depth + 1, newline, indent);
            }
            line_start(depth);
            out += ']';
            return;
        }
        case T::string: append_string(out, v.get_ref<const std::string&>()); return;
        case T::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case T::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        case T::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case T::number_float: {
            double d = v.get<double>();
            out += std::isfinite(d) ? py::float_repr(d) : "null";
            return;
        }
        default: out += "null"; return;
    }
}

// Parser errors quote the token read so far, which can be the whole file.
constexpr size_t kMaxErrorChars = 300;

struct TooDeep : std::runtime_error {
    TooDeep()
        : std::runtime_error("the JSON text is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels") {}
};

// Builds the ordered tree from the parser's events. nlohmann's own builder
// looks each key up by a linear scan of its object, so an object of n keys
// costs n² (a file of 100,000 accounts took minutes); here an object past a
// few keys gets a hash index of its own while it is being read. A repeated
// key keeps its first place and takes the last value, as Python's json does.
class OrderedTreeBuilder : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    using Json = nlohmann::ordered_json;

    Json take() { return std::move(root_); }

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        stack_.back().key = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        throw std::runtime_error(printable_text(e.what(), kMaxErrorChars));
    }

private:
    // Objects up to this many keys are searched in place.
    static constexpr size_t kScanLimit = 16;

    struct Open {
        Json* value;
        std::string key;                                  // the key of the next member (objects)
        std::unordered_map<std::string, size_t> index;    // key to position, once past kScanLimit
    };

    // Stores `v` where the parser stands; the stored value.
    Json* store(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Open& top = stack_.back();
        if (top.value->is_array()) {
            auto& array = top.value->get_ref<Json::array_t&>();
            array.push_back(std::move(v));
            return &array.back();
        }
        auto& object = top.value->get_ref<Json::object_t&>();
        if (auto at = position_of(top, object)) {
            auto member = object.begin() + static_cast<std::ptrdiff_t>(*at);
            member->second = std::move(v);
            return &member->second;
        }
        if (!top.index.empty() || object.size() == kScanLimit) {
            if (top.index.empty())
                for (size_t i = 0; i < object.size(); ++i) top.index.emplace(object.begin()[i].first, i);
            top.index.emplace(top.key, object.size());
        }
        object.emplace_back(std::move(top.key), std::move(v));
        return &object.back().second;
    }

    static std::optional<size_t> position_of(const Open& top, const Json::object_t& object) {
        if (!top.index.empty()) {
            auto it = top.index.find(top.key);
            return it == top.index.end() ? std::nullopt : std::optional<size_t>(it->second);
        }
        for (size_t i = 0; i < object.size(); ++i)
            if (object.begin()[i].first == top.key) return i;
        return std::nullopt;
    }

    bool put(Json&& v) {
        store(std::move(v));
        return true;
    }
    bool open(Json&& container) {
        // The bound holds while the text is read, so no deeper tree is ever built.
        if (stack_.size() >= static_cast<size_t>(kMaxJsonDepth)) throw TooDeep();
        Json* at = store(std::move(container));
        stack_.push_back(Open{at, {}, {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Json root_;
    std::vector<Open> stack_;
};

}  // namespace

nlohmann::ordered_json parse_json_bounded(std::string_view text) {
    OrderedTreeBuilder builder;
    try {
        nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const TooDeep& e) {
        throw std::runtime_error(e.what());
    } catch (const std::exception& e) {
        throw std::runtime_error(printable_text(e.what(), kMaxErrorChars));
    }
    return builder.take();
}

std::string dump_py_json(const nlohmann::ordered_json& value, std::string_view newline, int indent) {
    std::string out;
    append_value(out, value, 0, newline, indent);
    return out;
}

std::string py_json_string(std::string_view utf8) {
    std::string out;
    append_string(out, utf8);
    return out;
}

}  // namespace talmyr
