-- Creates the test session: 48 kHz, the dummy audio backend, a constant tempo, one MIDI track
-- with the LV2 build and one with the VST3 build, and a range marker over the part to export.
-- Writes the host's grid, in samples, to the grid file: the sample of beat 0, the samples per
-- sixteenth and the range's start and end.
--
-- ardour7-lua create_session.lua <dir> <name> <lv2 uri> <vst3 uid> <bpm> <start quarter> <quarters> <grid file>

local function say (...)
	io.stderr:write (table.concat ({ ... }, " ") .. "\n")
end

local dir, name, lv2_uri, vst3_uid = arg[1], arg[2], arg[3], arg[4]
local bpm, start_quarter, quarters, grid_file = tonumber (arg[5]), tonumber (arg[6]), tonumber (arg[7]), arg[8]
assert (grid_file, "usage: create_session.lua <dir> <name> <lv2 uri> <vst3 uid> <bpm> <start quarter> <quarters> <grid file>")

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "the dummy audio backend did not start")
assert (create_session (dir, name, 48000), "could not create the session in " .. dir)

local tm = Temporal.TempoMap.fetch_writable ()
tm:set_tempo (Temporal.Tempo (bpm, bpm, 4), Temporal.timepos_t (0))
Temporal.TempoMap.update (tm)
tm = nil

local function add_track (track_name, id, plugin_type)
	local info = ARDOUR.LuaAPI.new_plugin_info (id, plugin_type)
	assert (not info:isnil (), "the host does not know the plug-in " .. id)

	local tracks = Session:new_midi_track (
		ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
		true, info, nil, nil, 1, track_name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	assert (tracks:size () == 1, "no track for " .. id)

	local track = tracks:front ()
	assert (not track:nth_plugin (0):isnil (), "the track " .. track_name .. " has no plug-in")

	-- The dummy backend's MIDI inputs may play events of their own; the sequencer alone plays.
	track:input ():disconnect_all (nil)
	say ("added", track_name, track:nth_plugin (0):name ())
end

add_track ("LV2", lv2_uri, ARDOUR.PluginType.LV2)
add_track ("VST3", vst3_uid, ARDOUR.PluginType.VST3)

-- Positions from the session's tempo map, not from arithmetic of our own.
local function sample_at_quarters (q)
	return Temporal.timepos_t.from_ticks (math.floor (q * Temporal.ticks_per_beat + 0.5)):samples ()
end

local origin = sample_at_quarters (0)
local sixteenth = sample_at_quarters (0.25) - origin
local range_start = sample_at_quarters (start_quarter)
local range_end = sample_at_quarters (start_quarter + quarters)

-- The script saves a plain range; the test script makes it the session range, which the
-- command-line export plays.
Session:locations ():add_range (Temporal.timepos_t (range_start), Temporal.timepos_t (range_end))

local grid = assert (io.open (grid_file, "w"))
grid:write (string.format ("%d %d %d %d\n", origin, sixteenth, range_start, range_end))
grid:close ()
say ("grid: beat 0 at", origin, "sixteenth", sixteenth, "range", range_start, range_end)

Session:save_state ("", false, false, false, false, false)
close_session ()
