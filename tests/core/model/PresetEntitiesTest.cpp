// The preset entities: item order with its tie-break, the derived values of an item and the
// descriptor made from it.
#include <gtest/gtest.h>

#include <functional>

#include "core/model/DockFolderStack.h"
#include "core/model/DockItemDescriptor.h"
#include "core/model/DockPreset.h"
#include "core/model/TarnwickDataModel.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

namespace tarnwick {
namespace {

using platform::ManagedObjectContext;
using platform::PersistentStoreCoordinator;
using Opt = std::optional<std::string>;

std::shared_ptr<PersistentStoreCoordinator> memoryStore()
{
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(tarnwickDataModel());
    platform::StoreDescription d;
    d.url = std::filesystem::path("/dev/null");
    EXPECT_TRUE(coordinator->addPersistentStore(d));
    return coordinator;
}

struct ItemFields {
    Opt itemType, path, url, label, displayAs, showAs, sortOrder;
    std::int16_t order = 0;
};

std::shared_ptr<DockFolderStack> addItem(ManagedObjectContext& context, const std::shared_ptr<DockPreset>& preset,
                                         const ItemFields& f)
{
    auto item = context.insertNewObject<DockFolderStack>();
    item->setItemType(f.itemType);
    item->setPath(f.path);
    item->setUrl(f.url);
    item->setLabel(f.label);
    item->setDisplayAs(f.displayAs);
    item->setShowAs(f.showAs);
    item->setSortOrder(f.sortOrder);
    item->setOrder(f.order);
    if (preset)
        item->setPreset(preset);
    return item;
}

std::string labelsInOrder(const DockPreset& preset)
{
    std::string out;
    for (auto& item : preset.folderStacksArray())
        out += (out.empty() ? "" : ",") + item->effectiveLabel();
    return out;
}

std::string typeTests(const DockFolderStack& item)
{
    return "'" + item.effectiveType() + "' " + (item.isFolder() ? "F" : "-") + (item.isFile() ? "F" : "-")
        + (item.isURL() ? "U" : "-");
}

std::string describe(const DockItemDescriptor& d)
{
    auto o = [](const Opt& v) { return v ? "'" + *v + "'" : std::string("nil"); };
    return o(d.path) + " " + d.itemType + " " + o(d.url) + " " + o(d.label) + " " + d.displayAs + " " + d.showAs + " "
        + d.sortOrder;
}

TEST(PresetEntities, EdgeCases)
{
    auto coordinator = memoryStore();
    ManagedObjectContext context(coordinator);
    auto preset = [&] { return context.insertNewObject<DockPreset>(); };
    auto item = [&](ItemFields f) { return addItem(context, nullptr, f); };

    struct Case {
        const char* what;
        std::function<std::string()> actual;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"equal orders: file, then absent type (folder), then url",
         [&] {
             auto p = preset();
             addItem(context, p, {.itemType = "url", .label = "link"});
             addItem(context, p, {.label = "none"});
             addItem(context, p, {.itemType = "file", .label = "doc"});
             return labelsInOrder(*p);
         },
         "doc,none,link"},
        {"order decides before type, signed",
         [&] {
             auto p = preset();
             addItem(context, p, {.itemType = "file", .label = "b", .order = 1});
             addItem(context, p, {.itemType = "url", .label = "a", .order = -1});
             addItem(context, p, {.itemType = "file", .label = "c", .order = 0});
             return labelsInOrder(*p);
         },
         "a,c,b"},
        {"ties compare Unicode scalars, not locale: Z before a",
         [&] {
             auto p = preset();
             addItem(context, p, {.path = "/x/apple", .label = "apple"});
             addItem(context, p, {.path = "/x/Zebra", .label = "Zebra"});
             return labelsInOrder(*p);
         },
         "Zebra,apple"},
        {"ties compare after canonical composition",
         [&] {
             auto p = preset();
             addItem(context, p, {.label = "e\xCC\x81z"}); // e + combining acute, then z
             addItem(context, p, {.label = "\xC3\xA9" "a"}); // precomposed, then a
             return labelsInOrder(*p);
         },
         "\xC3\xA9" "a,e\xCC\x81z"},
        {"a preset without items", [&] { return std::to_string(preset()->folderStacksArray().size()); }, "0"},
        {"label from a folder URL", [&] { return item({.path = "file:///Users/me/My%20Folder/"})->effectiveLabel(); },
         "My Folder"},
        {"only %20 is decoded", [&] { return item({.path = "file:///A%26B%20C%2520/"})->effectiveLabel(); }, "A%26B C%2520"},
        {"a link shows its URL's last component",
         [&] { return item({.itemType = "url", .url = "https://example.com/docs/page"})->effectiveLabel(); }, "page"},
        {"an empty label and path give the empty text", [&] { return item({.path = "", .label = ""})->effectiveLabel(); }, ""},
        {"an empty path wins over the URL", [&] { return item({.path = "", .url = "https://x.org/y"})->effectiveLabel(); }, ""},
        {"nothing to show", [&] { return item({})->effectiveLabel(); }, "Unknown"},
        {"the label when set", [&] { return item({.path = "/a/b", .label = "Mine"})->effectiveLabel(); }, "Mine"},
        {"the root path", [&] { return item({.path = "/"})->effectiveLabel(); }, "/"},
        {"absent type", [&] { return typeTests(*item({})); }, "'folder' F--"},
        {"empty type", [&] { return typeTests(*item({.itemType = ""})); }, "'' ---"},
        {"type is case-sensitive", [&] { return typeTests(*item({.itemType = "Folder"})); }, "'Folder' ---"},
        {"file", [&] { return typeTests(*item({.itemType = "file"})); }, "'file' -F-"},
        {"url", [&] { return typeTests(*item({.itemType = "url"})); }, "'url' --U"},
        {"descriptor defaults", [&] { return describe(DockItemDescriptor::fromStoredItem(*item({}))); },
         "nil folder nil nil folder grid name"},
        {"descriptor keeps stored values",
         [&] {
             return describe(DockItemDescriptor::fromStoredItem(*item({"file", "/p", "u", "", "stack", "fan", "kind"})));
         },
         "'/p' file 'u' '' stack fan kind"},
        {"absent and empty label differ",
         [&] {
             DockItemDescriptor a(std::nullopt, "url", "u", std::nullopt, "folder", "grid", "name");
             DockItemDescriptor b(std::nullopt, "url", "u", "", "folder", "grid", "name");
             return std::string(a == b ? "equal" : "different");
         },
         "different"},
        {"canonically equal texts are equal",
         [&] {
             DockItemDescriptor a("/caf\xC3\xA9", "file", std::nullopt, std::nullopt, "folder", "grid", "name");
             DockItemDescriptor b("/cafe\xCC\x81", "file", std::nullopt, std::nullopt, "folder", "grid", "name");
             return std::string(a == b ? "equal" : "different");
         },
         "equal"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual(), c.expected) << c.what;
}

TEST(PresetEntities, ItemOrderDoesNotDependOnTheSetAndSurvivesSaving)
{
    auto coordinator = memoryStore();
    ManagedObjectContext context(coordinator);
    // Identical items tie on every text but their store identifiers.
    const std::vector<ItemFields> fields = {
        {.itemType = "url", .url = "https://a", .order = 2}, {.path = "/same", .label = "same"},
        {.path = "/same", .label = "same"},                  {.itemType = "file", .path = "/f", .order = 1},
        {.path = "/same", .label = "same"},
    };
    auto forward = context.insertNewObject<DockPreset>();
    auto backward = context.insertNewObject<DockPreset>();
    std::vector<std::shared_ptr<DockFolderStack>> f, b;
    for (auto& x : fields)
        f.push_back(addItem(context, forward, x));
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        b.push_back(addItem(context, backward, *it));
    ASSERT_TRUE(context.save());

    auto shape = [](const DockPreset& p) {
        std::vector<std::string> out;
        for (auto& i : p.folderStacksArray())
            out.push_back(i->effectiveLabel() + "#" + std::to_string(i->order()));
        return out;
    };
    EXPECT_EQ(shape(*forward), shape(*backward));
    EXPECT_EQ(shape(*forward), (std::vector<std::string>{"same#0", "same#0", "same#0", "f#1", "a#2"}));

    // The three identical items come in the order of their object URIs, stable across calls.
    auto first = forward->folderStacksArray();
    std::vector<std::string> uris;
    for (int i = 0; i < 3; ++i)
        uris.push_back(first[i]->objectID().uriRepresentation());
    EXPECT_TRUE(std::is_sorted(uris.begin(), uris.end()));
    EXPECT_EQ(forward->folderStacksArray(), first);
}

} // namespace
} // namespace tarnwick
