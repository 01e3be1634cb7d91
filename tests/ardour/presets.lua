-- Lists the plug-in's presets as the host shows them, in both formats, and loads one by its
-- label, each on a track of its own, and saves the session. Prints "loaded <format> <label>";
-- fails when a label the bank must have is missing or a load fails.
--
-- ardour7-lua presets.lua <dir> <lv2 uri> <vst3 uid> <label> [<label> ...]

local dir, lv2_uri, vst3_uid = arg[1], arg[2], arg[3]
assert (arg[4], "usage: presets.lua <dir> <lv2 uri> <vst3 uid> <label> [<label> ...]")

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "the dummy audio backend did not start")
assert (create_session (dir, "presets", 48000), "could not create the session in " .. dir)

for _, spec in ipairs ({ { "lv2", lv2_uri, ARDOUR.PluginType.LV2 }, { "vst3", vst3_uid, ARDOUR.PluginType.VST3 } }) do
	local format, id, plugin_type = spec[1], spec[2], spec[3]
	local info = ARDOUR.LuaAPI.new_plugin_info (id, plugin_type)
	assert (not info:isnil (), "the host does not know the " .. format .. " plug-in")
	local tracks = Session:new_midi_track (
		ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
		true, info, nil, nil, 1, format, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	assert (tracks:size () == 1 and not tracks:front ():nth_plugin (0):isnil (), "the host could not make the " .. format .. " plug-in")
	local plugin = tracks:front ():nth_plugin (0):to_insert ():plugin (0)

	for i = 4, #arg do
		local preset = plugin:preset_by_label (arg[i])
		assert (preset and preset.label == arg[i], "the " .. format .. " plug-in lists no preset '" .. arg[i] .. "'")
	end

	local last = arg[#arg]
	assert (plugin:load_preset (plugin:preset_by_label (last)), "the " .. format .. " plug-in did not load '" .. last .. "'")
	assert (plugin:last_preset ().label == last, "the host shows another preset than '" .. last .. "'")
	print ("loaded", format, last)
end

-- What the plug-in tells the host after the load has arrived by now; the saved session says
-- whether the host took any of it for an edit of the preset (shown as "*").
ARDOUR.LuaAPI.usleep (2000000)
Session:save_state ("", false, false, false, false, false)
