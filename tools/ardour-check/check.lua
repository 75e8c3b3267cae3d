-- One step of the Ardour check, run by check.sh in a fresh ardour7-lua process each time.
-- Reads its settings from the environment: STEP (create | reopen | program-and-edit), DIR (the
-- session's folder), NAME (the session's name), OUT (where the plug-in's values are written, one
-- "index value" per line).

local step = os.getenv ("STEP")
local dir = os.getenv ("DIR")
local name = os.getenv ("NAME")
local out = os.getenv ("OUT")

local function fail (message)
	print ("FAIL: " .. message)
	quit ()
end

AudioEngine:set_backend ("JACK", "", "")

local function plugin_insert ()
	for r in Session:get_routes ():iter () do
		local i = 0
		while true do
			local proc = r:nth_plugin (i)
			if proc:isnil () then break end
			local insert = proc:to_insert ()
			if not insert:isnil () and insert:plugin (0):name () == "Auralith Studio" then
				return proc, insert
			end
			i = i + 1
		end
	end
	return nil, nil
end

-- The plug-in's input parameters, as Ardour holds them: "index value name" per line.
local function write_values (proc, path)
	local plugin = proc:to_insert ():plugin (0)
	local file = io.open (path, "w")
	local n = 0
	while true do
		local value, ok = ARDOUR.LuaAPI.get_processor_param (proc, n, true)
		if not ok[3] then break end
		local id = plugin:nth_parameter (n, true)
		local label = plugin:parameter_label (id)
		file:write (string.format ("%d %.6f %s\n", n, value, label))
		n = n + 1
	end
	file:close ()
	print ("values: " .. n)
end

-- The index of the input parameter with this name.
local function parameter_index (proc, label)
	local plugin = proc:to_insert ():plugin (0)
	local n = 0
	while true do
		local _, ok = ARDOUR.LuaAPI.get_processor_param (proc, n, true)
		if not ok[3] then break end
		if plugin:parameter_label (plugin:nth_parameter (n, true)) == label then return n end
		n = n + 1
	end
	fail ("no parameter " .. label)
end

-- Lets the engine run blocks (the program and the edits reach the plug-in inside a block).
local function run_blocks ()
	for _ = 1, 10 do ARDOUR.LuaAPI.usleep (100000) end
end

local function load_program (insert, label)
	local plugin = insert:plugin (0)
	local preset = plugin:preset_by_label (label)
	if not preset or not preset.valid then fail ("no program " .. label) end
	plugin:load_preset (preset)
end

if step == "create" then
	Session = create_session (dir, name, 48000)
	if not Session then fail ("no session") end
	local tracks = Session:new_audio_track (2, 2, nil, 1, "Track", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local proc = ARDOUR.LuaAPI.new_plugin (Session, "Auralith Studio", ARDOUR.PluginType.VST3, "")
	if proc:isnil () then fail ("the plug-in was not found (refresh Ardour's plug-in cache)") end
	tracks:front ():add_processor_by_index (proc, 0, nil, true)
	local _, insert = plugin_insert ()
	if not insert then fail ("not inserted") end
	run_blocks ()
	load_program (insert, "7. Live Stage 3x3 Modular Wall")
	run_blocks ()
	-- Two edits: the bloom and the glitch amount.
	ARDOUR.LuaAPI.set_processor_param (proc, parameter_index (proc, "FX Bloom / Glow"), 0.23)
	ARDOUR.LuaAPI.set_processor_param (proc, parameter_index (proc, "FX Beat Glitch / Slice"), 0.61)
	run_blocks ()
	write_values (proc, out)
	Session:save_state ("", false, false, false, false, false)
elseif step == "reopen" then
	Session = load_session (dir, name)
	if not Session then fail ("could not open") end
	run_blocks ()
	local proc = plugin_insert ()
	if not proc then fail ("no plug-in in the session") end
	write_values (proc, out)
elseif step == "program-and-edit" then
	Session = load_session (dir, name)
	if not Session then fail ("could not open") end
	run_blocks ()
	local proc, insert = plugin_insert ()
	if not proc then fail ("no plug-in in the session") end
	-- Program 11 and an edit queued together: the plug-in gets both in the same block.
	load_program (insert, "11. Voronoi Cyber Hive")
	ARDOUR.LuaAPI.set_processor_param (proc, parameter_index (proc, "FX Bloom / Glow"), 0.37)
	run_blocks ()
	write_values (proc, out)
	Session:save_state ("", false, false, false, false, false)
else
	fail ("unknown step " .. tostring (step))
end

close_session ()
print ("DONE " .. step)
quit ()
