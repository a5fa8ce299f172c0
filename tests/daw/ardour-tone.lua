ardour {
	["type"]    = "dsp",
	name        = "TANU test tone",
	category    = "Utility",
	license     = "AGPL-3.0-only",
	author      = "Pellruna",
	description = [[A steady sine on both outputs in place of the input, for scripts/ardour-check.sh to
render through TANU. Its phase counts whole samples and starts again each second, so a tone of a
whole number of hertz keeps its exact level however long it plays.]]
}

function dsp_params ()
	return {
		{ ["type"] = "input", name = "Frequency", min = 20, max = 20000, default = 1000, unit = "Hz" },
		{ ["type"] = "input", name = "Level", min = -90, max = 0, default = -20, unit = "dB" },
	}
end

function dsp_ioconfig () return { { audio_in = 2, audio_out = 2 } } end

local rate = 48000
local n = 0
function dsp_init (r) rate = r end

function dsp_run (ins, outs, n_samples)
	local ctrl = CtrlPorts:array ()
	local amplitude = 10 ^ (ctrl[2] / 20)
	local step = 2 * math.pi * ctrl[1] / rate
	local samples = {}
	for s = 1, n_samples do
		samples[s] = amplitude * math.sin (step * n)
		n = (n + 1) % rate
	end
	for c = 1, #outs do outs[c]:set_table (samples, n_samples) end
end
