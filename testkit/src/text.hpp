#pragma once

// Text helpers: XML escaping, and UTF-8 decoding as the harness uses it.

#include <platform/text.hpp>

#include <string>
#include <string_view>

namespace testkit::harness {

using platform::decode_utf8_step;
using platform::Utf8Step;

// Text made safe for XML 1.0 content and attribute values.
std::string xml_escape(std::string_view text);

}  // namespace testkit::harness
