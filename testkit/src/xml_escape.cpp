// XML escaping for the junit report: every value stays well-formed XML, with ill-formed UTF-8
// and characters XML forbids replaced by U+FFFD.

#include "text.hpp"

#include <platform/text.hpp>

namespace testkit::harness {

namespace {

bool allowed_in_xml(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

constexpr char32_t replacement_character = 0xFFFD;

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const auto step = decode_utf8_step(text, position);
        position += step.length;
        const char32_t c = step.well_formed ? step.code_point : replacement_character;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            // Written as references so that attribute values keep them and CR survives parsing.
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                platform::append_utf8(out, allowed_in_xml(c) ? c : replacement_character);
        }
    }
    return out;
}

}  // namespace testkit::harness
