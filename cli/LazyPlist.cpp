// The property-list library, loaded when a command first reads or writes a property list
// rather than at every start: `list` and `--version` never need it, and each library the
// loader maps costs a start some page faults and system calls. Every function the tool calls
// is defined here with the library's own declaration (a signature that differs does not
// compile) and forwards to the library's definition. One the list misses is linked to the
// library directly and brings the library back to every start
// (FrameworkLayers.TheCommandLineToolLoadsNoDesktopNetworkOrInterfaceLibrary tells).
#include <plist/plist.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace {

void* symbol(const char* name)
{
    static void* const library = [] {
        void* handle = ::dlopen("libplist-2.0.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // As the loader itself would have ended the program at start.
            std::fprintf(stderr, "tarnwick: %s\n", ::dlerror());
            ::_exit(127);
        }
        return handle;
    }();
    void* found = ::dlsym(library, name);
    if (!found) {
        std::fprintf(stderr, "tarnwick: symbol lookup error: %s\n", name);
        ::_exit(127);
    }
    return found;
}

} // namespace

// Hidden: the library's own calls to its functions must not come back through these.
#define TW_LAZY_PLIST(result, name, parameters, arguments)                                                          \
    extern "C" __attribute__((visibility("hidden"))) result name parameters                                         \
    {                                                                                                               \
        static const auto real = reinterpret_cast<decltype(&name)>(symbol(#name));                                  \
        return real arguments;                                                                                      \
    }

TW_LAZY_PLIST(void, plist_array_append_item, (plist_t node, plist_t item), (node, item))
TW_LAZY_PLIST(plist_t, plist_array_get_item, (plist_t node, uint32_t n), (node, n))
TW_LAZY_PLIST(uint32_t, plist_array_get_size, (plist_t node), (node))
TW_LAZY_PLIST(plist_t, plist_copy, (plist_t node), (node))
TW_LAZY_PLIST(void, plist_dict_new_iter, (plist_t node, plist_dict_iter* iter), (node, iter))
TW_LAZY_PLIST(void, plist_dict_next_item, (plist_t node, plist_dict_iter iter, char** key, plist_t* val),
              (node, iter, key, val))
TW_LAZY_PLIST(void, plist_dict_set_item, (plist_t node, const char* key, plist_t item), (node, key, item))
TW_LAZY_PLIST(void, plist_free, (plist_t plist), (plist))
TW_LAZY_PLIST(void, plist_from_bin, (const char* bin, uint32_t length, plist_t* plist), (bin, length, plist))
TW_LAZY_PLIST(void, plist_from_xml, (const char* xml, uint32_t length, plist_t* plist), (xml, length, plist))
TW_LAZY_PLIST(void, plist_get_bool_val, (plist_t node, uint8_t* val), (node, val))
TW_LAZY_PLIST(const char*, plist_get_data_ptr, (plist_t node, uint64_t* length), (node, length))
TW_LAZY_PLIST(void, plist_get_date_val, (plist_t node, int32_t* sec, int32_t* usec), (node, sec, usec))
TW_LAZY_PLIST(plist_type, plist_get_node_type, (plist_t node), (node))
TW_LAZY_PLIST(void, plist_get_real_val, (plist_t node, double* val), (node, val))
TW_LAZY_PLIST(const char*, plist_get_string_ptr, (plist_t node, uint64_t* length), (node, length))
TW_LAZY_PLIST(void, plist_get_uid_val, (plist_t node, uint64_t* val), (node, val))
TW_LAZY_PLIST(void, plist_get_uint_val, (plist_t node, uint64_t* val), (node, val))
TW_LAZY_PLIST(plist_t, plist_new_array, (void), ())
TW_LAZY_PLIST(plist_t, plist_new_bool, (uint8_t val), (val))
TW_LAZY_PLIST(plist_t, plist_new_data, (const char* val, uint64_t length), (val, length))
TW_LAZY_PLIST(plist_t, plist_new_dict, (void), ())
TW_LAZY_PLIST(plist_t, plist_new_real, (double val), (val))
TW_LAZY_PLIST(plist_t, plist_new_string, (const char* val), (val))
TW_LAZY_PLIST(plist_t, plist_new_uint, (uint64_t val), (val))
TW_LAZY_PLIST(void, plist_to_bin, (plist_t plist, char** bin, uint32_t* length), (plist, bin, length))
TW_LAZY_PLIST(void, plist_to_bin_free, (char* bin), (bin))
TW_LAZY_PLIST(void, plist_to_xml, (plist_t plist, char** xml, uint32_t* length), (plist, xml, length))
TW_LAZY_PLIST(void, plist_to_xml_free, (char* xml), (xml))
