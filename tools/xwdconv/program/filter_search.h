// filter_search.h - where xwdconv looks for the filter library, and the
// words it gives when none of those places has one.
#ifndef XWDCONV_FILTER_SEARCH_H
#define XWDCONV_FILTER_SEARCH_H

#include <string>
#include <vector>

namespace xwdconv {

// The places to try, in order: the --filter PATH alone when given, else
// $XWD_FILTER_LIBRARY alone when set (`configured`, may be null), else the
// library beside the program (a build tree: build/bin) and then in the
// installed library folder `binToLib` from it (../lib). A bare name given
// by the user is a file in the current folder, not one the system's loader
// finds on its own search path.
std::vector<std::string> filterCandidates(const std::string& option, const char* configured,
                                          const std::string& programFolder, const std::string& fileName,
                                          const std::string& binToLib);

// The first candidate that is a file (the last one when none is, so the
// loader's own words say why).
std::string chooseFilter(const std::vector<std::string>& candidates);

// Why no filter loaded: the loader's reason, every place tried and how to
// name another.
std::string filterNotFound(const std::vector<std::string>& candidates, const std::string& loaderError);

}  // namespace xwdconv

#endif  // XWDCONV_FILTER_SEARCH_H
