#!/usr/bin/env python3
"""Writes a few small project files into the given corpus folder as fuzzing seeds."""
import os, sys

corpus = sys.argv[1]
os.makedirs(corpus, exist_ok=True)

rich = """<?xml version="1.0" encoding="UTF-8"?>
<AuralithProject version="1.0" name="Seed" width="1920" height="1080" fps="60">
  <AuralithState>
    <PARAM id="visual_mode" value="33"/>
    <PARAM id="grid_rows" value="2"/>
    <PARAM id="fx_bloom" value="0.5"/>
    <ModularTileOverrides><Tile index="0" mode="12" palette="3"/><Tile index="35" mode="79" palette="-1"/></ModularTileOverrides>
  </AuralithState>
  <CustomAssets overlayTitleText="Title" logoFile="" objFile="/nonexistent/model.obj" fragFile=""/>
  <Timeline visualLayeringMode="0">
    <Tracks>
      <Track index="0" type="1" name="V1" muted="0" height="60" automationParamID="fx_bloom" activeAutomationParamID="fx_bloom" targetRouteTrack="-1">
        <TrackLane paramID="fx_bloom"><Point time="0.0" val="0.2" tension="0.0"/><Point time="2.5" val="0.9" tension="-0.5"/></TrackLane>
        <TrackPoint time="0.0" val="0.2" tension="0.0"/>
      </Track>
      <Track index="1" type="0" name="A1" muted="0" height="42" automationParamID="master_gain" activeAutomationParamID="master_gain" targetRouteTrack="-1"/>
      <Track index="2" type="2" name="T1" automationParamID="cam_yaw"><TrackPoint time="1" val="0.5"/></Track>
      <Track index="3" type="3" name="L1"/>
      <Track index="4" type="4" name="M1"/>
      <Track index="5" type="5" name="FX1" targetRouteTrack="0"/>
    </Tracks>
    <AudioClips>
      <AudioClip track="1" name="Loop" sourceFile="" timelineStart="0.0" sourceOffset="0.5" duration="2.0" fadeIn="0.08" fadeOut="0.08" gainLinear="1.0" sampleRate="48000.0"/>
      <AudioClip track="1" name="Missing" sourceFile="/nonexistent/song.wav" timelineStart="3.0" duration="1.5"/>
    </AudioClips>
    <SceneClips><SceneClip track="0" name="S" start="0.0" duration="4.0" factoryPreset="6" visualMode="-1" gridRows="3" gridCols="3" posX="0.5" posY="0.5" scaleX="1.0" scaleY="1.0"/></SceneClips>
    <LyricClips><LyricClip track="2" start="0.5" end="4.5" text="Hello"/></LyricClips>
    <LogoClips><LogoClip track="3" name="Logo" start="0.0" duration="10.0" sourceFile="/nonexistent/logo.png"/></LogoClips>
    <MediaClips><MediaClip track="4" name="Clip" sourceFile="/nonexistent/clip.mp4" timelineStart="1.0" duration="3.0" looping="1" isStaticImage="0" videoWidth="640" videoHeight="360" videoFps="30.0"/></MediaClips>
    <FXClips><FXClip track="5" name="Glitch" start="1.0" duration="2.0" filterType="0" intensity="0.7"/></FXClips>
    <AutomationLanes><Lane paramID="cam_yaw"><Point time="3.0" val="0.1" tension="0.0"/><Point time="1.0" val="0.9" tension="1.0"/></Lane></AutomationLanes>
  </Timeline>
</AuralithProject>
"""
legacy = """<AuralithState><PARAM id="visual_mode" value="200"/><PARAM id="grid_rows" value="0"/><PARAM id="grid_cols" value="4"/>
<ModularTileOverrides><Tile index="40" mode="3"/><Tile index="2" mode="95"/></ModularTileOverrides></AuralithState>
"""
bare = """<AuralithProject name="x"><Timeline/></AuralithProject>"""

for name, text in (("rich.alproj", rich), ("legacy.xml", legacy), ("bare.alproj", bare)):
    with open(os.path.join(corpus, name), "w") as f:
        f.write(text)
