#include "settings/py_json.h"

#include "core/py_format.h"
#include "core/utf8.h"

#include <cmath>
#include <stdexcept>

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

}  // namespace

nlohmann::ordered_json parse_json_bounded(std::string_view text) {
    using Json = nlohmann::ordered_json;
    // The callback sees the depth of every container as it opens, so the
    // parser (itself without recursion) never builds a tree deeper than the bound.
    auto bound = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth)
            throw TooDeep();
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), bound);
    } catch (const TooDeep& e) {
        throw std::runtime_error(e.what());
    } catch (const std::exception& e) {
        throw std::runtime_error(printable_text(e.what(), kMaxErrorChars));
    }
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
