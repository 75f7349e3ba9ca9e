// linked_filter.h - the filter a plug-in links (its exports called
// directly, not looked up at run time), and its probe as a plug-in takes
// it.
#ifndef XWD_PLUGINS_LINKED_FILTER_H
#define XWD_PLUGINS_LINKED_FILTER_H

#include "host.h"

#include <string>

namespace xwdplugins {

// The linked filter as the host library's record.
const host::Filter& linkedFilter();

// The filter's probe of the file at `path` (UTF-8): FLT_SUCCESS, the
// filter's failure, or FLT_ERR_BAD_FORMAT for a picture of no pixels (the
// probe passes an X10 header's size as it is), which no toolkit image holds.
int32_t probePicture(const std::string& path, FilterInfo* info);

}  // namespace xwdplugins

#endif  // XWD_PLUGINS_LINKED_FILTER_H
