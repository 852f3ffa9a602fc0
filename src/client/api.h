// Building the paths of the API's endpoints. Every identifier that goes into
// a path is escaped as one path segment, so an app named "a/b c" stays one
// segment: /v1/orgs/acme/apps/a%2Fb%20c.
//
//   std::string path = "/v1/orgs/" + EscapePathSegment(org) + "/apps/" + EscapePathSegment(app);
//   path += "/logs?container=" + EscapeQuery("my side");   // my+side
//
// The operations themselves are members of Client (client.h).
#pragma once

#include <string>
#include <string_view>

namespace client {

// A-Z a-z 0-9 and - . _ ~ $ & + : = @ stay; every other byte becomes "%XX"
// with upper-case hexadecimal digits.
std::string EscapePathSegment(std::string_view segment);

// A-Z a-z 0-9 and - . _ ~ stay; a space becomes "+"; every other byte
// becomes "%XX" with upper-case hexadecimal digits.
std::string EscapeQuery(std::string_view component);

}  // namespace client
