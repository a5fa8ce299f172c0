-- What every session script of scripts/ardour-check.sh starts with, run first with dofile: Ardour's
-- dummy audio backend at 48 kHz, running; and open_tanu_session (), which opens the session in
-- SESSION_DIR.
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "Ardour's dummy audio backend is missing")
backend:set_sample_rate (48000)
AudioEngine:start (false)

function open_tanu_session ()
  local session = load_session (os.getenv ("SESSION_DIR"), "tanu")
  assert (session, "the session did not open")
  return session
end
