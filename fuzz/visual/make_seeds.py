#!/usr/bin/env python3
"""Writes one small valid model per reader into <build>/corpus-<format>/ as fuzzing seeds."""
import base64, json, os, struct, sys, zlib

build = sys.argv[1]
def path(fmt, name):
    d = os.path.join(build, "corpus-" + fmt)
    os.makedirs(d, exist_ok=True)
    return os.path.join(d, name)

open(path("obj", "a.obj"), "w").write(
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n"
    "f 1/1/1 2/2/2 3/3/3 4/4/4\nf -1 -2 -3\n")

buf = (b"".join(struct.pack("<3f", *p) for p in [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)])
       + struct.pack("<3H", 0, 1, 2) + b"\0\0" + b"".join(struct.pack("<3f", 0, 0, 1) for _ in range(4)))

def doc(uri):
    d = {"asset": {"version": "2.0"}, "buffers": [{"byteLength": len(buf)}],
         "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48}, {"buffer": 0, "byteOffset": 48, "byteLength": 6},
                         {"buffer": 0, "byteOffset": 56, "byteStride": 12}],
         "accessors": [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3"},
                       {"bufferView": 1, "componentType": 5123, "count": 3}, {"bufferView": 2, "count": 4}],
         "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 2}, "indices": 1}, {"attributes": {"POSITION": 0}}]}]}
    if uri is not None:
        d["buffers"][0]["uri"] = uri
    return json.dumps(d)

open(path("gltf", "a.gltf"), "w").write(doc("data:application/octet-stream;base64," + base64.b64encode(buf).decode()))
open(path("gltf", "b.gltf"), "w").write(doc("buf.bin"))

j = doc(None).encode(); j += b" " * ((-len(j)) % 4)
b = buf + b"\0" * ((-len(buf)) % 4)
chunks = struct.pack("<II", len(j), 0x4E4F534A) + j + struct.pack("<II", len(b), 0x004E4942) + b
open(path("glb", "a.glb"), "wb").write(struct.pack("<III", 0x46546C67, 2, 12 + len(chunks)) + chunks)

def fbx(version, packed):
    wide = version >= 7500
    out = bytearray(b"Kaydara FBX Binary  \0\x1a\0" + struct.pack("<I", version))
    field = lambda v: struct.pack("<Q" if wide else "<I", v)
    def arr(code, vals):
        raw = b"".join(struct.pack("<" + {"d": "d", "f": "f", "i": "i", "l": "q"}[code], v) for v in vals)
        if packed:
            c = zlib.compress(raw)
            return bytes([ord(code)]) + struct.pack("<III", len(vals), 1, len(c)) + c
        return bytes([ord(code)]) + struct.pack("<III", len(vals), 0, len(raw)) + raw
    sprop = lambda s: b"S" + struct.pack("<I", len(s)) + s
    def node(name, props, children):
        start = len(out)
        out.extend(field(0) + field(len(props)) + field(sum(len(p) for p in props)) + bytes([len(name)]) + name)
        for p in props:
            out.extend(p)
        if children:
            for c in children:
                c()
            out.extend(b"\0" * (25 if wide else 13))
        e = field(len(out)); out[start:start + len(e)] = e
    node(b"Objects", [], [
        lambda: node(b"Geometry", [sprop(b"Cube\0\1Geometry"), sprop(b"Mesh")], [
            lambda: node(b"Vertices", [arr("d", [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0])], []),
            lambda: node(b"PolygonVertexIndex", [arr("i", [0, 1, 2, -4])], [])]),
        lambda: node(b"Geometry", [sprop(b"S\0\1Geometry"), sprop(b"Shape")],
                     [lambda: node(b"Vertices", [arr("f", [1, 2, 3])], [])])])
    out.extend(b"\0" * (25 if wide else 13))
    return bytes(out)

open(path("fbx", "a.fbx"), "wb").write(fbx(7400, False))
open(path("fbx", "b.fbx"), "wb").write(fbx(7500, True))
open(path("fbx", "c.fbx"), "w").write('; FBX\nObjects: {\n Geometry: 1, "Geometry::C", "Mesh" {\n  Vertices: *12 {\n'
                                      '   a: 0,0,0,1,0,0,1,1,0,0,1,0\n  }\n  PolygonVertexIndex: *4 {\n   a: 0,1,2,-4\n  }\n }\n}\n')
