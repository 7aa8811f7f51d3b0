-- Ardour sessions for the plug-ins' tests, on the dummy backend (ardour7-lua):
--
--   record DIR NAME BUFFER SECONDS
--     a new session with a mono track ("Mono", one output) and a stereo track
--     ("Stereo"), both recorded for SECONDS (the dummy backend's silence):
--     takes whose audio files the test then replaces with its input; region
--     fades off, so that the first and last samples play as they are.
--   render DIR NAME BUFFER TRACK FORMAT PLUGIN PRESET PRESETFILE OUTDIR [VALUE...]
--     the session loaded, every track but TRACK muted, the plug-in (FORMAT lv2
--     or ladspa; PLUGIN its URI or unique ID) added to TRACK before its fader,
--     PRESET loaded when it is not "-", its controls set to the VALUEs in port
--     order, and the session exported with the export preset of PRESETFILE's
--     id into OUTDIR.
--
-- Exit status 3 when the plug-in or its preset is not found. "recorded" and
-- "exported" say that the session is saved or the export written: Ardour 7.3
-- may abort on its way out after that (a heap error while the session is
-- torn down, with its own plug-ins as with these).
local mode, dir, name, buffer = arg[1], arg[2], arg[3], tonumber(arg[4])

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no dummy backend")
backend:set_buffer_size(buffer)

if mode == "record" then
  local s = create_session(dir, name, 44100)
  assert(s, "cannot create the session")
  local tracks = {}
  for _, t in ipairs({ { "Mono", 1, 1 }, { "Stereo", 2, 2 } }) do
    local list = s:new_audio_track(t[2], t[3], nil, 1, t[1], ARDOUR.PresentationInfo.max_order,
                                   ARDOUR.TrackMode.Normal, true)
    for track in list:iter() do
      track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
      table.insert(tracks, track)
    end
  end
  s:maybe_enable_record(false)
  s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(math.floor(tonumber(arg[5]) * 1000000))
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(500000)
  for _, track in ipairs(tracks) do
    track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
    for r in track:playlist():region_list():iter() do
      local region = r:to_audioregion()
      region:set_fade_in_active(false)
      region:set_fade_out_active(false)
    end
  end
  assert(s:save_state("", false, false, false, false, false) == 0, "cannot save the session")
  print("recorded")
  io.stdout:flush()
  close_session()
  os.exit(0)
end

assert(mode == "render", "usage: record or render")
local track_name, format, plugin, preset, preset_file, outdir = arg[5], arg[6], arg[7], arg[8], arg[9], arg[10]
local s = load_session(dir, name)
assert(s, "cannot load the session")
local track = nil
for route in s:get_tracks():iter() do
  if route:name() == track_name then
    track = route
  else
    route:mute_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  end
end
assert(track, "no track " .. track_name)
local kind = format == "lv2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.LADSPA
local processor = ARDOUR.LuaAPI.new_plugin(s, plugin, kind, "")
if processor:isnil() then
  print("plug-in not found: " .. plugin)
  os.exit(3)
end
if preset ~= "-" then
  local insert = processor:to_insert()
  local record = insert:plugin(0):preset_by_label(preset)
  if not record then
    print("preset not found: " .. preset)
    os.exit(3)
  end
  assert(insert:plugin(0):load_preset(record), "cannot load the preset")
end
assert(track:add_processor_by_index(processor, 0, nil, true), "cannot add the plug-in")
for i = 11, #arg do
  assert(ARDOUR.LuaAPI.set_processor_param(processor, i - 11, tonumber(arg[i])), "cannot set control " .. (i - 11))
end
print("processor: " .. processor:display_name())
local preset_id = io.open(preset_file):read("a"):match('ExportPreset id="([^"]+)"')
local export = s:simple_export()
export:set_name("render")
assert(export:set_preset(preset_id), "no export preset " .. preset_id)
export:set_folder(outdir)
assert(export:run_export(), "the export failed")
print("exported")
io.stdout:flush()
close_session()
quit()
