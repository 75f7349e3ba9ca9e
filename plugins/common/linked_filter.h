// linked_filter.h - the filter a plug-in links (its exports called
// directly, not looked up at run time), and a load planned through it.
#ifndef XWD_PLUGINS_LINKED_FILTER_H
#define XWD_PLUGINS_LINKED_FILTER_H

#include "host.h"

#include <string>

namespace xwdplugins {

// The linked filter as the host library's record.
const host::Filter& linkedFilter();

// host::planLoad through the linked filter: the probe of the file at `path`
// (UTF-8), of `fileBytes` bytes (-1: unknown), and its plan.
int32_t planPicture(const std::string& path, int64_t fileBytes, host::LoadPlan* plan);

// Whether `bytes` start a header the filter reads (host::xwdSignature):
// big-endian only, so a plug-in claims no little-endian file.
bool hasXwdSignature(const uint8_t* bytes, size_t size);

}  // namespace xwdplugins

#endif  // XWD_PLUGINS_LINKED_FILTER_H
