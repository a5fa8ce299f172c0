-- Ardour, headless: opens the session, prints TANU's four gains as "gain <index> <value>", in the
-- format's own units (normalised for the VST3, dB for the LV2), and saves the session again, as a
-- user's next save would. Run by scripts/ardour-check.sh.
dofile (os.getenv ("TANU_DAW_DIR") .. "/ardour-engine.lua")
local session = open_tanu_session ()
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
