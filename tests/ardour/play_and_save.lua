-- Opens the test session with its injected plug-in states and, on the running dummy engine:
--  * reads each track's meter while the transport stands, rolls and stands again: with host
--    sync on, the sequencer must be silent while the host's transport is stopped;
--  * sets one parameter of each plug-in through the host (the VST3 parameter by its
--    normalised value, the LV2 patch property by its plain value);
--  * saves the session, a snapshot with only the LV2 track audible ("lv2-only") and one with
--    only the VST3 track audible ("vst3-only"), for the exports;
--  * closes it, opens it again and saves that as the snapshot "reloaded";
--  * reports what the host shows for some of the LV2 build's parameters after reopening.
-- Exits with an error when a check fails.
--
-- ardour7-lua play_and_save.lua <dir> <name> <range start> <param id> <VST3 label> <plain value> <normalised value> <id=value,...>

local function say (...)
	io.stderr:write (table.concat ({ ... }, " ") .. "\n")
end

local dir, name, range_start = arg[1], arg[2], tonumber (arg[3])
local param_id, vst3_label, plain, normalised = arg[4], arg[5], tonumber (arg[6]), tonumber (arg[7])
local expected_values = arg[8]
assert (expected_values, "usage: play_and_save.lua <dir> <name> <range start> <param id> <VST3 label> <plain value> <normalised value> <id=value,...>")

local silent_db, sounding_db = -90, -40
local failures = 0

local function fail (...)
	say ("FAIL:", ...)
	failures = failures + 1
end

local function wait (seconds)
	ARDOUR.LuaAPI.usleep (math.floor (seconds * 1e6))
end

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "the dummy audio backend did not start")
assert (load_session (dir, name), "could not open the session " .. name .. " in " .. dir)

local tracks = {}
for _, track_name in ipairs ({ "LV2", "VST3" }) do
	local route = Session:route_by_name (track_name)
	assert (not route:isnil (), "the session has no track " .. track_name)
	tracks[track_name] = route
end

-- The loudest sample either channel of the track's meter saw since the last look.
local function peak_db (route)
	local meter = route:peak_meter ()
	local level = math.max (meter:meter_level (0, ARDOUR.MeterType.MeterMaxPeak), meter:meter_level (1, ARDOUR.MeterType.MeterMaxPeak))
	meter:reset_max ()
	return level
end

local function measure (what, seconds, expect_sound)
	for _, track_name in ipairs ({ "LV2", "VST3" }) do peak_db (tracks[track_name]) end
	wait (seconds)

	for _, track_name in ipairs ({ "LV2", "VST3" }) do
		local level = peak_db (tracks[track_name])
		say (string.format ("meter %-4s %-40s peak %8.1f dBFS", track_name, what, level))

		if expect_sound and level < sounding_db then
			fail (track_name, what .. ": no sound, expected the pattern to play")
		elseif not expect_sound and level > silent_db then
			fail (track_name, what .. ": sounds while the host's transport is stopped")
		end
	end
end

-- Let the engine settle on the stopped transport, at the range's start (beat 1.5).
Session:request_locate (range_start, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
wait (0.5)
assert (Session:transport_stopped (), "the transport is not stopped")
measure ("transport stopped before playing", 1.0, false)

Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
wait (0.2)
assert (Session:transport_rolling (), "the transport did not start")
measure ("transport rolling", 1.5, true)

Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
wait (0.3)  -- the notes' release
assert (Session:transport_stopped (), "the transport did not stop")
measure ("transport stopped after playing", 1.0, false)

-- A parameter set through the host, after the state was restored.
local vst3 = tracks["VST3"]:nth_plugin (0)
local vst3_plugin = vst3:to_insert ():plugin (0)
local vst3_index = nil
for i = 0, vst3_plugin:parameter_count () - 1 do
	if vst3_plugin:parameter_label (i) == vst3_label then vst3_index = i end
end
assert (vst3_index, "the VST3 plug-in has no parameter " .. vst3_label)
assert (ARDOUR.LuaAPI.set_processor_param (vst3, vst3_index, normalised), "the host refused the VST3 parameter")

local lv2 = tracks["LV2"]:nth_plugin (0):to_automatable ()
local lv2_control = nil
for p in lv2:all_automatable_params ():iter () do
	local control = lv2:automation_control (p, false)
	if not control:isnil () and string.sub (control:name (), -(#param_id + 1)) == ":" .. param_id then lv2_control = control end
end
assert (lv2_control, "the LV2 plug-in has no property " .. param_id)
lv2_control:set_value (plain, PBD.GroupControlDisposition.NoGroup)
wait (0.3)  -- the plug-ins take host changes in their process calls
say ("set through the host:", param_id, "=", plain, "(VST3 normalised", normalised .. ")")

local function save (snapshot)
	assert (Session:save_state (snapshot, false, false, false, false, false) == 0, "could not save " .. (snapshot == "" and name or snapshot))
end

-- Mute takes effect in the engine's next cycles, not at once; a save before then would keep
-- the track audible.
local function mute (track_name, on)
	tracks[track_name]:mute_control ():set_value (on and 1 or 0, PBD.GroupControlDisposition.NoGroup)
	for _ = 1, 100 do
		if tracks[track_name]:muted () == on then return end
		wait (0.02)
	end
	error ("the track " .. track_name .. " did not " .. (on and "mute" or "unmute"))
end

save ("")
mute ("VST3", true)
save ("lv2-only")
mute ("VST3", false)
mute ("LV2", true)
save ("vst3-only")
tracks = nil
vst3, vst3_plugin, lv2, lv2_control = nil, nil, nil, nil
collectgarbage ()
close_session ()

-- A second round through the host: what it saved, opened and saved again. The LV2 build
-- announces its parameters' values with patch:Set messages, as the LV2 convention has it, but
-- Ardour 7 takes such messages from a plug-in only for file paths, so its controls for the
-- LV2 build's parameters keep values of their own. What they show is reported, not checked:
-- the saved state above is what holds the plug-in's values.
assert (load_session (dir, name), "could not open the saved session again")
wait (0.5)

local shown = {}
local lv2_again = Session:route_by_name ("LV2"):nth_plugin (0):to_automatable ()
for p in lv2_again:all_automatable_params ():iter () do
	local control = lv2_again:automation_control (p, false)
	if not control:isnil () then
		local id = string.match (control:name (), ":([%w]+)$")
		if id then shown[id] = control:get_value () end
	end
end

local agree, compared = 0, 0
for pair in string.gmatch (expected_values, "[^,]+") do
	local id, value = string.match (pair, "^(%w+)=(.+)$")
	value = tonumber (value)
	local got = shown[id]
	compared = compared + 1
	if got ~= nil and math.abs (got - value) <= 1e-3 * math.max (1, math.abs (value)) then agree = agree + 1 end
	say (string.format ("shown by the host: LV2 %-14s %10s (the plug-in holds %g)", id, tostring (got), value))
end
say (string.format ("the host shows %d of %d LV2 values as the plug-in holds them", agree, compared))

lv2_again = nil
collectgarbage ()
save ("reloaded")
close_session ()

if failures > 0 then
	say (failures, "checks failed")
	os.exit (1)
end
