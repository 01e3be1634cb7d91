-- A processor of the host's own kind, put before the plug-in on each track by controllers.lua:
-- it passes on what comes in and plays a fixed list of MIDI messages, timed from its first
-- cycle, as a controller plugged into the host would send them.
ardour {
	["type"]    = "dsp",
	name        = "Tarnwick Controller Sender",
	category    = "Utility",
	license     = "MIT",
	author      = "Tarnwick tests",
	description = [[Plays a fixed list of MIDI messages from its first cycle on, for the host test.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

local rate = 48000
local now = 0

-- { seconds, bytes }
local events = {
	{ 0.05, { 0xB0, 101, 0 } }, { 0.05, { 0xB0, 100, 6 } }, { 0.05, { 0xB0, 6, 15 } },   -- a lower zone of 15 channels
	{ 0.1, { 0x91, 57, 100 } }, { 0.1, { 0x92, 64, 100 } },                             -- a note on channel 2, one on 3
	{ 1.0, { 0xD1, 127 } },                                                              -- pressure on channel 2 alone
	{ 2.0, { 0xB4, 21, 0 } },                                                            -- the learned controller, channel 5
}

function dsp_init (r)
	rate = r
end

function dsp_run (_, _, n_samples)
	local cnt = 1

	for _, b in pairs (midiin) do
		midiout[cnt] = b
		cnt = cnt + 1
	end

	for _, e in ipairs (events) do
		local at = math.floor (e[1] * rate)

		if at >= now and at < now + n_samples then
			midiout[cnt] = { ["time"] = at - now + 1, ["data"] = e[2] }
			cnt = cnt + 1
		end
	end

	now = now + n_samples
end
