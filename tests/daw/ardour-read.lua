-- Ardour, headless: opens the session, prints TANU's four gains as "gain <index> <value>", in the
-- format's own units (normalised for the VST3, dB for the LV2), and saves the session again, as a
-- user's next save would. Run by scripts/ardour-check.sh.
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "Ardour's dummy audio backend is missing")
backend:set_sample_rate (48000)
AudioEngine:start (false)

local session = load_session (os.getenv ("SESSION_DIR"), "tanu")
assert (session, "the session did not open")
for route in session:get_routes ():iter () do
  local plugin = route:nth_plugin (0)
  if not plugin:isnil () then
    for i = 0, 3 do
      print (string.format ("gain %d %.6f", i, ARDOUR.LuaAPI.get_processor_param (plugin, i, true)))
    end
  end
end

session:save_state ("", false, false, false, false, false)
close_session ()
