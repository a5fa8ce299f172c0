-- Ardour, headless: a new session with one stereo track holding TANU, the four gains set to the
-- values in TANU_GAINS (space-separated, in the format's own units: normalised for the VST3, dB for
-- the LV2), saved. TANU_FORMAT (VST3 or LV2) and TANU_PLUGIN (the VST3's name, the LV2's URI) say
-- which TANU. Without TANU_GAINS the track is left empty: the same session without TANU, for
-- comparisons. Run by scripts/ardour-check.sh.
dofile (os.getenv ("TANU_DAW_DIR") .. "/ardour-engine.lua")

local session = create_session (os.getenv ("SESSION_DIR"), "tanu", 48000)
assert (session, "the session could not be created")
local track = session:new_audio_track (2, 2, nil, 1, "TANU", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()
local gains = os.getenv ("TANU_GAINS")
if gains then
  local format = os.getenv ("TANU_FORMAT")
  local plugin = ARDOUR.LuaAPI.new_plugin (session, os.getenv ("TANU_PLUGIN"), ARDOUR.PluginType[format], "")
  assert (not plugin:isnil (), "Ardour does not list TANU among its " .. format .. " plug-ins")
  assert (track:add_processor_by_index (plugin, 0, nil, true), "TANU could not be added to the track")
  local i = 0
  for value in gains:gmatch ("%S+") do
    assert (ARDOUR.LuaAPI.set_processor_param (plugin, i, tonumber (value)),
            "Ardour could not set TANU's parameter " .. i)
    i = i + 1
  end
end

session:save_state ("", false, false, false, false, false)
close_session ()
