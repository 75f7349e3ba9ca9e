// The filter a plug-in links. See linked_filter.h.

#include "linked_filter.h"

#include <cstring>

namespace xwdplugins {

// Gives plug-ins one filter record, built on first use from directly linked functions, and probes
// through it; a probe's failure is passed on before the size is judged.
const host::Filter& linkedFilter() {
    static const host::Filter filter = {nullptr, fltInfo, fltLoad, fltSave};
    return filter;
}

int32_t probePicture(const std::string& path, FilterInfo* info) {
    std::memset(info, 0, sizeof *info);
    const int32_t status = host::probe(linkedFilter(), path, info);
    if (status == FLT_SUCCESS && (info->width <= 0 || info->height <= 0)) return FLT_ERR_BAD_FORMAT;
    return status;
}

}  // namespace xwdplugins
