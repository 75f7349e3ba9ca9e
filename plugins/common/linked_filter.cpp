// The filter a plug-in links. See linked_filter.h.

#include "linked_filter.h"

namespace xwdplugins {

const host::Filter& linkedFilter() {
    // Built once, on the first call, and shared by every later one; C++ makes this initialisation
    // thread-safe, which matters when pictures load in parallel.
    static const host::Filter filter = {nullptr, fltInfo, fltLoad, fltSave};
    return filter;
}

int32_t planPicture(const std::string& path, int64_t fileBytes, host::LoadPlan* plan) {
    return host::planLoad(linkedFilter(), path, fileBytes, plan);
}

bool hasXwdSignature(const uint8_t* bytes, size_t size) { return host::xwdSignature(bytes, size).filterReads(); }

}  // namespace xwdplugins
