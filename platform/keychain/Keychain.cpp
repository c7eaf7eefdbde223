#include "platform/foundation/NoDestructor.h"
#include "platform/keychain/Keychain.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace tarnwick::platform {

namespace {

// Matches by attributes only: no xdg:schema in searches.
const SecretSchema kGenericPasswordSchema = {
    "com.ovrin.tarnwick.GenericPassword",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"access-group", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Searches and the check before an add run one at a time in the process, so a duplicate check
// and its add are not split by another caller.
std::mutex& keychainMutex()
{
    static std::mutex m;
    return m;
}

struct GErrorHolder {
    GError* error = nullptr;
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
};

struct HashTable {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    HashTable() = default;
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;
    ~HashTable() { g_hash_table_unref(table); }
    void set(const char* key, const std::string& value) { g_hash_table_insert(table, g_strdup(key), g_strdup(value.c_str())); }
};

struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

SecretService* service(OSStatus& status)
{
    GErrorHolder e;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error);
    status = s ? errSecSuccess : errSecNotAvailable;
    return s;
}

void setAttributes(HashTable& attributes, const GenericPasswordQuery& query)
{
    attributes.set("service", query.service);
    if (query.account)
        attributes.set("account", *query.account);
    if (query.accessGroup)
        attributes.set("access-group", *query.accessGroup);
}

// Every item that matches, locked ones included.
OSStatus search(SecretService* s, const GenericPasswordQuery& query, bool loadSecrets, ItemList& out)
{
    HashTable attributes;
    setAttributes(attributes, query);
    GErrorHolder e;
    int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    out.items = secret_service_search_sync(s, &kGenericPasswordSchema, attributes.table,
                                           static_cast<SecretSearchFlags>(flags), nullptr, &e.error);
    if (e.error)
        return errSecNotAvailable;
    return out.items ? errSecSuccess : errSecItemNotFound;
}

bool anyLocked(const ItemList& list)
{
    for (GList* l = list.items; l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data)))
            return true;
    return false;
}

std::string attribute(SecretItem* item, const char* name)
{
    GHashTable* attributes = secret_item_get_attributes(item);
    std::string out;
    if (auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name)))
        out = value;
    g_hash_table_unref(attributes);
    return out;
}

std::optional<std::string> optionalAttribute(SecretItem* item, const char* name)
{
    GHashTable* attributes = secret_item_get_attributes(item);
    std::optional<std::string> out;
    if (auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name)))
        out = value;
    g_hash_table_unref(attributes);
    return out;
}

} // namespace

Keychain& Keychain::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<SecretServiceKeychain> keychain;
    return *keychain;
}

OSStatus SecretServiceKeychain::copyMatching(const GenericPasswordQuery& query, GenericPasswordItem* result)
{
    std::lock_guard lock(keychainMutex());
    OSStatus status;
    SecretService* s = service(status);
    if (!s)
        return status;
    std::unique_ptr<SecretService, decltype(&g_object_unref)> hold(s, &g_object_unref);
    ItemList list;
    if ((status = search(s, query, true, list)) != errSecSuccess)
        return status;
    for (GList* l = list.items; l; l = l->next) {
        SecretItem* item = SECRET_ITEM(l->data);
        if (secret_item_get_locked(item))
            continue;
        SecretValue* value = secret_item_get_secret(item);
        if (!value)
            return errSecNotAvailable;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        if (result)
            *result = {attribute(item, "service"), attribute(item, "account"), std::string(bytes, length),
                       optionalAttribute(item, "access-group")};
        secret_value_unref(value);
        return errSecSuccess;
    }
    return errSecInteractionNotAllowed;
}

OSStatus SecretServiceKeychain::update(const GenericPasswordQuery& query, const GenericPasswordChanges& changes)
{
    std::lock_guard lock(keychainMutex());
    OSStatus status;
    SecretService* s = service(status);
    if (!s)
        return status;
    std::unique_ptr<SecretService, decltype(&g_object_unref)> hold(s, &g_object_unref);
    ItemList list;
    if ((status = search(s, query, false, list)) != errSecSuccess)
        return status;
    if (anyLocked(list))
        return errSecInteractionNotAllowed;
    for (GList* l = list.items; l; l = l->next) {
        SecretItem* item = SECRET_ITEM(l->data);
        GErrorHolder e;
        // The secret first: a failure then leaves the item as it was.
        if (changes.data) {
            SecretValue* value = secret_value_new(changes.data->data(), static_cast<gssize>(changes.data->size()),
                                                  "text/plain");
            bool ok = secret_item_set_secret_sync(item, value, nullptr, &e.error);
            secret_value_unref(value);
            if (!ok)
                return errSecNotAvailable;
        }
        if (changes.account) {
            HashTable attributes;
            attributes.set("service", attribute(item, "service"));
            attributes.set("account", *changes.account);
            if (auto group = optionalAttribute(item, "access-group"))
                attributes.set("access-group", *group);
            if (!secret_item_set_attributes_sync(item, &kGenericPasswordSchema, attributes.table, nullptr, &e.error))
                return errSecNotAvailable;
        }
    }
    return errSecSuccess;
}

OSStatus SecretServiceKeychain::add(const GenericPasswordItem& item)
{
    std::lock_guard lock(keychainMutex());
    OSStatus status;
    SecretService* s = service(status);
    if (!s)
        return status;
    std::unique_ptr<SecretService, decltype(&g_object_unref)> hold(s, &g_object_unref);
    ItemList existing;
    status = search(s, {item.service, item.account, item.accessGroup}, false, existing);
    if (status == errSecSuccess)
        return errSecDuplicateItem;
    if (status != errSecItemNotFound)
        return status;

    GErrorHolder e;
    SecretCollection* collection = secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT,
                                                                     SECRET_COLLECTION_NONE, nullptr, &e.error);
    if (!collection)
        return errSecNotAvailable;
    std::unique_ptr<SecretCollection, decltype(&g_object_unref)> holdCollection(collection, &g_object_unref);
    if (secret_collection_get_locked(collection))
        return errSecInteractionNotAllowed;

    HashTable attributes;
    attributes.set("service", item.service);
    attributes.set("account", item.account);
    if (item.accessGroup)
        attributes.set("access-group", *item.accessGroup);
    SecretValue* value = secret_value_new(item.data.data(), static_cast<gssize>(item.data.size()), "text/plain");
    SecretItem* created = secret_item_create_sync(collection, &kGenericPasswordSchema, attributes.table,
                                                  item.service.c_str(), value, SECRET_ITEM_CREATE_NONE, nullptr,
                                                  &e.error);
    secret_value_unref(value);
    if (!created)
        return errSecNotAvailable;
    g_object_unref(created);
    return errSecSuccess;
}

OSStatus SecretServiceKeychain::remove(const GenericPasswordQuery& query)
{
    std::lock_guard lock(keychainMutex());
    OSStatus status;
    SecretService* s = service(status);
    if (!s)
        return status;
    std::unique_ptr<SecretService, decltype(&g_object_unref)> hold(s, &g_object_unref);
    ItemList list;
    if ((status = search(s, query, false, list)) != errSecSuccess)
        return status;
    if (anyLocked(list))
        return errSecInteractionNotAllowed;
    for (GList* l = list.items; l; l = l->next) {
        GErrorHolder e;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &e.error))
            return errSecNotAvailable;
    }
    return errSecSuccess;
}

} // namespace tarnwick::platform
