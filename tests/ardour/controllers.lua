-- Opens the controller test's session (tests/ardour/controllers.recipe in both plug-ins),
-- rolls, puts controller_sender.lua before the plug-in on both tracks and reads the meters:
--  * two notes, on channels 2 and 3 of a lower zone the sender set up;
--  * pressure on channel 2 only: that note falls silent (the matrix turns it down), the other
--    plays on, so the meter falls by about 6 dB, not to silence;
--  * controller 21, learned for "output": the level falls by the 18 dB from -6 to -24 dB.
-- Then reports what the host shows for the output parameter. Exits with an error when a
-- check fails.
--
-- ardour7-lua controllers.lua <dir> <name>

local function say (...)
	io.stderr:write (table.concat ({ ... }, " ") .. "\n")
end

local dir, name = arg[1], arg[2]
assert (name, "usage: controllers.lua <dir> <name>")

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

local formats = { "LV2", "VST3" }
local tracks = {}
for _, track_name in ipairs (formats) do
	local route = Session:route_by_name (track_name)
	assert (not route:isnil (), "the session has no track " .. track_name)
	tracks[track_name] = route
end

local function peak_db (route)
	local meter = route:peak_meter ()
	local level = math.max (meter:meter_level (0, ARDOUR.MeterType.MeterMaxPeak), meter:meter_level (1, ARDOUR.MeterType.MeterMaxPeak))
	meter:reset_max ()
	return level
end

Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
wait (0.3)

for _, track_name in ipairs (formats) do
	local sender = ARDOUR.LuaAPI.new_luaproc (Session, "Tarnwick Controller Sender")
	assert (not sender:isnil (), "the host did not find the sender script")
	assert (tracks[track_name]:add_processor_by_index (sender, 0, nil, true) == 0, "could not put the sender on " .. track_name)
end

-- Windows well after each message (the sender's clock starts as it is put in place), so that
-- the engine's own pace on a busy machine does not matter.
local levels = {}
local elapsed = 0
for index, window in ipairs ({ { 0.5, 0.9, "two notes" }, { 1.5, 1.9, "channel 2 pressed" }, { 2.5, 2.9, "controller 21 at 0" } }) do
	wait (window[1] - elapsed)
	for _, track_name in ipairs (formats) do peak_db (tracks[track_name]) end
	wait (window[2] - window[1])
	elapsed = window[2]

	for _, track_name in ipairs (formats) do
		local level = peak_db (tracks[track_name])
		levels[track_name] = levels[track_name] or {}
		levels[track_name][index] = level
		say (string.format ("meter %-4s %-20s peak %7.1f dBFS", track_name, window[3], level))
	end
end

for _, track_name in ipairs (formats) do
	local l = levels[track_name]
	if l[1] < -30 then fail (track_name, "the two notes did not sound") end
	local pressed, learned = l[2] - l[1], l[3] - l[2]
	if pressed > -3 or pressed < -10 then
		fail (track_name, string.format ("pressure on channel 2 changed the level by %.1f dB, not by one note's share", pressed))
	end
	if learned > -15 or learned < -21 then
		fail (track_name, string.format ("controller 21 changed the level by %.1f dB, not by -18 dB", learned))
	end
end

-- What the host shows of the learned move, once the plug-in has told it (within 250 ms).
wait (0.6)
local vst3 = tracks["VST3"]:nth_plugin (1)
local vst3_plugin = vst3:to_insert ():plugin (0)
for i = 0, vst3_plugin:parameter_count () - 1 do
	if vst3_plugin:parameter_label (i) == "Output" then
		local shown = ARDOUR.LuaAPI.get_processor_param (vst3, i)
		say ("shown by the host: VST3 Output, normalised", tostring (shown))
		if math.abs (shown) > 1e-3 then fail ("VST3", "the host did not hear of the learned move") end
	end
end

Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
wait (0.3)
close_session ()

if failures > 0 then
	error (failures .. " checks failed")
end
