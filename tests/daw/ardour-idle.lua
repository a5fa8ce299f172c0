-- Ardour, headless: opens the session and leaves it at rest, transport stopped, for IDLE_SECONDS,
-- while scripts/ardour-check.sh counts the process's wake-ups from outside. Prints "idle" once the
-- session is open, for the script to start counting from.
dofile (os.getenv ("TANU_DAW_DIR") .. "/ardour-engine.lua")
local session = open_tanu_session ()
print ("idle")
io.stdout:flush ()
-- one long sleep: a loop that woke to look at the clock would add wake-ups of its own
ARDOUR.LuaAPI.usleep (math.floor (tonumber (os.getenv ("IDLE_SECONDS")) * 1000000))
close_session ()
