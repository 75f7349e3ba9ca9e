// cache_entry - prints a loader module's entry for loaders.cache, in the
// form gdk-pixbuf-query-loaders writes. Sanitizer builds list their module
// with it: their module needs the sanitizer's run-time, which the system's
// gdk-pixbuf-query-loaders does not carry, so that program cannot open it.
//
//   cache_entry MODULE >> loaders.cache

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <dlfcn.h>

#include <cstdio>

namespace {

void printQuoted(const char* text) {
    gchar* escaped = g_strescape(text ? text : "", nullptr);
    std::printf("\"%s\" ", escaped);
    g_free(escaped);
}

void printList(gchar** items) {
    for (gchar** item = items; item && *item; ++item) printQuoted(*item);
    std::printf("\"\"\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cache_entry MODULE\n");
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto fillInfo = module ? reinterpret_cast<void (*)(GdkPixbufFormat*)>(dlsym(module, "fill_info")) : nullptr;
    if (!fillInfo) {
        std::fprintf(stderr, "cache_entry: %s: %s\n", argv[1], module ? "no fill_info" : dlerror());
        return 1;
    }
    GdkPixbufFormat info = {};
    fillInfo(&info);
    printQuoted(argv[1]);
    std::printf("\n");
    printQuoted(info.name);
    std::printf("%u ", info.flags);
    printQuoted(info.domain ? info.domain : "gdk-pixbuf");
    printQuoted(info.description);
    gchar* license = g_strescape(info.license ? info.license : "", nullptr);
    std::printf("\"%s\"\n", license);
    g_free(license);
    printList(info.mime_types);
    printList(info.extensions);
    for (GdkPixbufModulePattern* p = info.signature; p && p->prefix; ++p) {
        printQuoted(p->prefix);
        printQuoted(p->mask);
        std::printf("%d\n", p->relevance);
    }
    std::printf("\n");
    return 0;
}
