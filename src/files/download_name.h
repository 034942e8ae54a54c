// The file name a browser is offered for a file it saves: cleaned of what no file name should
// hold, then written into a Content-Disposition value in a plain ASCII form and an encoded
// UTF-8 form (RFC 6266). Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The last element of a name that may be a Unix or Windows path, without NUL, CR, LF and
// double quotes (bytes that are not UTF-8 become U+FFFD), trimmed of Unicode white space.
std::string sanitizeDownloadName(std::string_view name);

// attachment; filename="ASCII form"; filename*=UTF-8''encoded form. The ASCII form has "_" for
// every control, non-ASCII, quote, semicolon and backslash character, and is "download" when
// nothing but dots, underscores and spaces would be left of it.
std::string contentDispositionAttachment(std::string_view name);

// Every byte but the unreserved characters of RFC 3986 as %XX (upper-case hex).
std::string urlPathEscape(std::string_view text);

}  // namespace corvane
