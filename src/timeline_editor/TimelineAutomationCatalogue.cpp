// SPDX-License-Identifier: GPL-3.0-or-later
#include "timeline_editor/TimelineEditorUI.h"

namespace gwk
{
// Builds, for a given track type, the list of parameters that can be automated on it, and turns a
// parameter id back into a short label for display. Each entry holds the id, a long label and a
// short one. The lists are written out in the switch and built anew on each call, so the caller
// owns its copy and no state is shared. The name lookup walks these same lists rather than a table
// of its own, so an entry added here can be found by id as well. The same id may stand in several
// lists under different labels, which makes the search order matter.
std::vector<TimelineEditorUI::TrackAutomationOption>
TimelineEditorUI::getAutomationOptionsForTrackType (TimelineTrackType type)
{
    switch (type)
    {
        // The ids are what lookups compare, by exact match, while the labels are display text. The
        // Hz ranges below are part of that text: they meet edge to edge from 20 Hz to 20 kHz, and
        // rewording one alters no id.
        case TimelineTrackType::Audio:
            return {
                { "master_gain", "Master Input Gain", "Input Gain" },
                { "master_reactivity", "Master Audio Reactivity", "Reactivity" },
                { "smoothing", "Envelope Smoothing", "Smoothing" },
                { "beat_sensitivity", "Beat Trigger Sens", "Beat Sens" },
                { "av_sync_offset_ms", "A/V Sync Offset ms", "A/V Sync" },
                { "anim_speed", "Animation Speed", "Speed" },
                { "band_sub_gain", "Sub Band (20-60 Hz)", "Sub Gain" },
                { "band_bass_gain", "Bass Band (60-250 Hz)", "Bass Gain" },
                { "band_lowmid_gain", "Low-Mid (250-2k Hz)", "Low-Mid Gain" },
                { "band_highmid_gain", "High-Mid (2k-6k Hz)", "High-Mid Gain" },
                { "band_air_gain", "Air Band (6k-20k Hz)", "Air Gain" },
            };
        // Scene is searched first by getFriendlyAutomationName, so the short labels here win for
        // ids that other lists repeat. For example, fx_glitch is "Glitch" in the Media list but
        // resolves to "FX Glitch".
        case TimelineTrackType::Scene:
            return {
                { "track_opacity", "Track Visibility (Opacity)", "Visibility" },
                { "mesh_deform_amount", "3D Vertex Deform", "3D Deform" },
                { "cam_distance", "3D Camera Zoom/Distance", "3D Cam Zoom" },
                { "cam_yaw", "3D Camera Yaw", "3D Cam Yaw" },
                { "cam_pitch", "3D Camera Pitch", "3D Cam Pitch" },
                { "cam_auto_orbit", "3D Auto-Orbit Speed", "3D Orbit" },
                { "cam_kick_zoom_punch", "3D Kick Zoom Punch", "Kick Punch" },
                { "cam_shake", "3D Beat Camera Shake", "Beat Shake" },
                { "cam_roll", "3D Camera Roll / Rotate", "3D Cam Roll" },
                { "cam_depth_fog", "3D Depth Fog Density", "Depth Fog" },
                { "line_thickness", "3D Line / Glow Thickness", "Line Width" },
                { "fill_opacity", "3D Surface Fill Opacity", "Surface Fill" },
                { "fx_bloom", "FX Bloom / Glow", "FX Bloom" },
                { "fx_glitch", "FX Beat Glitch / Slice", "FX Glitch" },
                { "fx_chromatic", "FX Chromatic Aberration", "Chromatic" },
                { "fx_pixelate", "FX Pixelate Mosaic", "Pixelate" },
                { "fx_feedback_trail", "FX Motion Trail Feedback", "Motion Trail" },
                { "fx_crt_scanlines", "FX CRT Scanlines", "CRT Scanlines" },
                { "fx_vignette", "FX Cinema Vignette", "Vignette" },
                { "color_hue_shift", "Color Hue Shift", "Color Hue" },
                { "color_saturation", "Color Saturation", "Saturation" },
                { "color_brightness", "Color Brightness", "Brightness" },
                { "color_pitch_to_hue", "Pitch-to-Color Modulation", "Pitch->Hue" },
            };
        // Each id in this list also stands in the Scene, Audio or Lyrics list, and those are
        // searched before Media. The wording here therefore reaches callers that ask for the Media
        // list, but not getFriendlyAutomationName: cam_distance reads "Zoom" here, yet looking up
        // its name gives "3D Cam Zoom". An id added to this list alone would be found with the
        // label given here.
        case TimelineTrackType::Media:
            return {
                { "track_opacity", "Media Track Opacity", "Opacity" },
                { "cam_kick_zoom_punch", "Kick Zoom Punch (Bounce)", "Kick Punch" },
                { "cam_shake", "Beat Camera Shake", "Beat Shake" },
                { "cam_distance", "Media Zoom / Distance", "Zoom" },
                { "cam_roll", "Media Roll / Rotation", "Rotation" },
                { "cam_auto_orbit", "Auto-Sway / Orbit Speed", "Auto Sway" },
                { "overlay_logo_fx_amount", "Reactive Media FX Amount", "Media FX Amt" },
                { "overlay_logo_scale", "Media Scale", "Scale" },
                { "overlay_logo_opacity", "Media Layer Opacity", "Layer Opacity" },
                { "overlay_logo_pos_x", "Media Position X", "Pos X" },
                { "overlay_logo_pos_y", "Media Position Y", "Pos Y" },
                { "overlay_logo_rotation", "Media Rotation Angle", "Rotate" },
                { "fx_glitch", "Video Beat Glitch", "Glitch" },
                { "fx_bloom", "Video Bloom Glow", "Bloom" },
                { "fx_chromatic", "Video Chromatic Aberration", "Chromatic" },
                { "fx_pixelate", "Video Pixelate FX", "Pixelate" },
                { "fx_crt_scanlines", "Video CRT Scanlines", "Scanlines" },
                { "fx_feedback_trail", "Video Motion Trail Feedback", "Motion Trail" },
                { "fx_vignette", "Video Cinema Vignette", "Vignette" },
                { "color_brightness", "Video Brightness", "Brightness" },
                { "color_saturation", "Video Saturation", "Saturation" },
                { "color_hue_shift", "Video Color Hue Shift", "Hue Shift" },
                { "color_pitch_to_hue", "Pitch-to-Color Modulation", "Pitch->Hue" },
                { "anim_speed", "Playback Speed", "Speed" },
            };
        // The id here appears in no other list, so its name is found only when the search reaches
        // FX, the last type it tries.
        case TimelineTrackType::FX:
            return { { "fx_target_route", "Target Track Route (V, T, M, L)", "Route Target" } };
        // Lyrics and Logo share one list, and a type value without a case of its own gets it too,
        // so the function returns a filled list whatever it is given.
        case TimelineTrackType::Lyrics:
        case TimelineTrackType::Logo:
        default:
            return {
                { "track_opacity", "Track Visibility (Opacity)", "Visibility" },
                { "overlay_text_bounce", "Title Beat Bounce", "Text Bounce" },
                { "overlay_text_scale", "Overlay Text Size", "Text Scale" },
                { "overlay_text_pos_y", "Text Position Y", "Text Pos Y" },
                { "overlay_logo_fx_amount", "Logo FX Intensity", "Logo FX Amt" },
                { "overlay_logo_scale", "Logo Scale", "Logo Scale" },
                { "overlay_logo_opacity", "Logo Opacity", "Logo Opacity" },
                { "overlay_logo_pos_x", "Logo Position X", "Logo Pos X" },
                { "overlay_logo_pos_y", "Logo Position Y", "Logo Pos Y" },
                { "overlay_logo_rotation", "Logo Rotation", "Logo Rotate" },
            };
    }
}

// Finds the label by a linear search that stops at the first match. An id from the Scene list
// costs one list build, while an unknown id builds the list for each of the six types before
// giving up, which matters if this is called often, as when painting. With track_opacity the Scene
// list answers "Visibility" and the Media label "Opacity" is not reached. The result is a string
// of its own, so it outlives the temporary list it came from.
juce::String TimelineEditorUI::getFriendlyAutomationName (const juce::String& paramID) const
{
    // Shared ids take the label of the first catalogue that holds them, in this order.
    for (auto type : { TimelineTrackType::Scene, TimelineTrackType::Audio, TimelineTrackType::Lyrics,
                       TimelineTrackType::Media, TimelineTrackType::Logo, TimelineTrackType::FX })
        for (const auto& option : getAutomationOptionsForTrackType (type))
            if (option.paramID == paramID)
                return option.shortLabel;
    // An id that no list holds is returned unchanged, so a caller still has text to show, and an
    // empty id gives an empty name.
    return paramID;
}
} // namespace gwk
