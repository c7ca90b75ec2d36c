// Media type detection from the first bytes of a body, after the WHATWG MIME Sniffing standard.
#pragma once

#include <string>
#include <string_view>

namespace protocol::http {

// Looks at no more than the first 512 bytes. Unknown binary data gives "application/octet-stream",
// plain text "text/plain; charset=utf-8".
std::string DetectContentType(std::string_view data);

}  // namespace protocol::http
