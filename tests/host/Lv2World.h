#pragma once

// What the LV2 host tests share: one URID table for the process, and the lilv world
// that holds the built bundle. Plain lilv, no JUCE: the window test has none.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>

#include <mutex>
#include <string>
#include <vector>

namespace tamsel::lv2test
{
/** URIDs for the plug-in and lilv, one table for the process. */
struct Urids
{
    static LV2_URID map (LV2_URID_Map_Handle, const char* uri)
    {
        auto& self = get();
        const std::lock_guard<std::mutex> lock (self.mutex);
        for (size_t i = 0; i < self.uris.size(); ++i)
            if (self.uris[i] == uri)
                return (LV2_URID) i + 1;
        self.uris.emplace_back (uri);
        return (LV2_URID) self.uris.size();
    }

    static const char* unmap (LV2_URID_Unmap_Handle, LV2_URID urid)
    {
        auto& self = get();
        const std::lock_guard<std::mutex> lock (self.mutex);
        return urid >= 1 && urid <= self.uris.size() ? self.uris[urid - 1].c_str() : nullptr;
    }

    static Urids& get()
    {
        static Urids urids;
        return urids;
    }

    std::mutex mutex;
    std::vector<std::string> uris;
    LV2_URID_Map mapFeature { nullptr, map };
    LV2_URID_Unmap unmapFeature { nullptr, unmap };
};

/** The world with the built bundle (and the LV2 specifications, for the classes). */
struct World
{
    World()
    {
        const std::string path = std::string (TAMSEL_LV2_BUNDLE) + "/..:/usr/lib/lv2";
        LilvNode* lv2Path = lilv_new_string (world, path.c_str());
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, lv2Path);
        lilv_node_free (lv2Path);
        lilv_world_load_all (world);
        LilvNode* uri = lilv_new_uri (world, TAMSEL_LV2_URI);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    ~World() { lilv_world_free (world); }

    static World& get()
    {
        static World w;
        return w;
    }

    LilvNode* uri (const char* text) { return lilv_new_uri (world, text); }

    /** The port with a symbol, or null. */
    const LilvPort* port (const char* symbol)
    {
        LilvNode* s = lilv_new_string (world, symbol);
        const LilvPort* p = lilv_plugin_get_port_by_symbol (plugin, s);
        lilv_node_free (s);
        return p;
    }

    bool portHas (const LilvPort* p, const char* property)
    {
        LilvNode* prop = uri (property);
        const bool has = lilv_port_has_property (plugin, p, prop);
        lilv_node_free (prop);
        return has;
    }

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
};

/** The features a host instantiates the plug-in with: the URID map, and the longest
    block it will run as an option. Not to be copied: the list points into itself. */
struct HostFeatures
{
    explicit HostFeatures (int32_t longestBlock) : maxBlock (longestBlock)
    {
        for (auto& f : features)
            list.push_back (&f);
        list.push_back (nullptr);
    }

    HostFeatures (const HostFeatures&) = delete;
    HostFeatures& operator= (const HostFeatures&) = delete;

    const LV2_Feature* const* data() const { return list.data(); }

    int32_t maxBlock;
    LV2_Options_Option options[2] {
        { LV2_OPTIONS_INSTANCE, 0, Urids::map (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
          Urids::map (nullptr, LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    LV2_Feature features[4] { { LV2_URID__map, &Urids::get().mapFeature }, { LV2_URID__unmap, &Urids::get().unmapFeature },
                              { LV2_OPTIONS__options, options }, { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
    std::vector<const LV2_Feature*> list;
};

} // namespace tamsel::lv2test
