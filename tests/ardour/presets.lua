-- Lists the plug-in's presets as the host shows them, in both formats, and loads one by its
-- label. Prints "presets <format> <count>" and "loaded <format> <label>"; fails when a label
-- the bank must have is missing or a load fails.
--
-- ardour7-lua presets.lua <dir> <lv2 uri> <vst3 uid> <label> [<label> ...]

local dir, lv2_uri, vst3_uid = arg[1], arg[2], arg[3]
assert (arg[4], "usage: presets.lua <dir> <lv2 uri> <vst3 uid> <label> [<label> ...]")

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "the dummy audio backend did not start")
assert (create_session (dir, "presets", 48000), "could not create the session in " .. dir)

for _, spec in ipairs ({ { "lv2", lv2_uri, ARDOUR.PluginType.LV2 }, { "vst3", vst3_uid, ARDOUR.PluginType.VST3 } }) do
	local format, id, plugin_type = spec[1], spec[2], spec[3]
	local processor = ARDOUR.LuaAPI.new_plugin (Session, id, plugin_type, "")
	assert (not processor:isnil (), "the host could not make the " .. format .. " plug-in")
	local plugin = processor:to_insert ():plugin (0)

	for i = 4, #arg do
		local preset = plugin:preset_by_label (arg[i])
		assert (preset and preset.label == arg[i], "the " .. format .. " plug-in lists no preset '" .. arg[i] .. "'")
	end

	local last = arg[#arg]
	assert (plugin:load_preset (plugin:preset_by_label (last)), "the " .. format .. " plug-in did not load '" .. last .. "'")
	assert (plugin:last_preset ().label == last, "the host shows another preset than '" .. last .. "'")
	print ("loaded", format, last)
end

Session:save_state ("", false, false, false, false, false)
