-- Ardour, headless: opens the session, puts a test tone (ardour-tone.lua, from the private home's
-- script folder) before TANU on its track, and renders the track through its plug-ins into the
-- session's sound files, once for each frequency of TANU_TONES (space-separated, Hz) with TANU on
-- and once with TANU deactivated. Prints "bounce <Hz> <on|off> <file of the left channel>". The
-- session is not saved. Run by scripts/ardour-check.sh, which measures the files.
dofile (os.getenv ("TANU_DAW_DIR") .. "/ardour-engine.lua")
local session = open_tanu_session ()
local seconds = 2
for route in session:get_routes ():iter () do
  local tanu = route:nth_plugin (0)
  if not tanu:isnil () then
    local track = route:to_track ()
    local tone = ARDOUR.LuaAPI.new_luaproc (session, "TANU test tone")
    assert (not tone:isnil (), "the test tone's script is missing")
    assert (route:add_processor_by_index (tone, 0, nil, true), "the test tone could not be added")
    for hz in os.getenv ("TANU_TONES"):gmatch ("%S+") do
      assert (ARDOUR.LuaAPI.set_processor_param (tone, 0, tonumber (hz)))
      for _, state in ipairs ({ "on", "off" }) do
        if state == "on" then tanu:activate () else tanu:deactivate () end
        local region = track:bounce_range (0, seconds * 48000, ARDOUR.InterThreadInfo (), track:main_outs (),
                                           false, "tone-" .. hz .. "-" .. state)
        assert (not region:isnil (), "Ardour could not render the track")
        print (string.format ("bounce %s %s %s", hz, state, region:to_audioregion ():source (0):to_filesource ():path ()))
      end
    end
    tanu:activate ()
  end
end
close_session ()
