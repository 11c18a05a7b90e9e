// File URLs for native code (the add-on loader names an add-on's file by
// its URL).
#ifndef FESK_ENCODING_URL_BINDING_H_
#define FESK_ENCODING_URL_BINDING_H_

#include <string>

#include "encoding/url_parser.h"

namespace fesk {

// The file URL of the file-system path `path` ('/' and '\\' separate
// segments; "." and ".." are resolved). Its text is SerializeUrl(record).
UrlRecord UrlFromFilePath(const std::string& path);

}  // namespace fesk

#endif  // FESK_ENCODING_URL_BINDING_H_
