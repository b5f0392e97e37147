#!/usr/bin/env python3
"""Writes panorama_traffic_mesh_data.cpp: the distant traffic's low-poly car and boat.

Both are built from axis-aligned boxes, one material (the car) or one grey (the boat) per
face. The car is indexed; the boat is a plain triangle list. Run from this folder:
  python3 traffic_meshes.py > ../panorama_traffic_mesh_data.cpp
"""

BODY, GLASS, DARK, GREY, HEAD, TAIL = range(6)

# The six faces of a box: normal, and the corners as (x, y, z) picks of low (0) / high (1),
# counter-clockwise seen from outside.
FACES = [
    ((1, 0, 0), [(1, 0, 0), (1, 1, 0), (1, 1, 1), (1, 0, 1)]),
    ((-1, 0, 0), [(0, 1, 0), (0, 0, 0), (0, 0, 1), (0, 1, 1)]),
    ((0, 1, 0), [(1, 1, 0), (0, 1, 0), (0, 1, 1), (1, 1, 1)]),
    ((0, -1, 0), [(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)]),
    ((0, 0, 1), [(0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]),
    ((0, 0, -1), [(0, 1, 0), (1, 1, 0), (1, 0, 0), (0, 0, 0)]),
]
FACE_NAMES = ["right", "left", "front", "rear", "top", "bottom"]


def box_quads(low, high, materials):
    """The quads of a box: (normal, four corners, material) for each face named in materials."""
    quads = []
    for (normal, picks), name in zip(FACES, FACE_NAMES):
        if name not in materials:
            continue
        corners = [tuple(high[i] if p[i] else low[i] for i in range(3)) for p in picks]
        quads.append((normal, corners, materials[name]))
    return quads


def quad(normal, corners, material):
    return [(normal, corners, material)]


def all_faces(material):
    return {name: material for name in FACE_NAMES}


def car_quads():
    q = []
    # The body, below the cabin; its front and rear faces carry the grille and the bumpers.
    q += box_quads((-0.95, -2.32, 0.28), (0.95, 2.32, 0.9),
                   {"right": BODY, "left": BODY, "top": BODY, "front": GREY, "rear": GREY, "bottom": DARK})
    # Bumpers, the car's full length.
    for y0, y1 in ((2.2, 2.34), (-2.34, -2.2)):
        q += box_quads((-0.93, y0, 0.22), (0.93, y1, 0.46), all_faces(DARK))
    # Head and tail lights, a little proud of the body's front and rear faces.
    for x0, x1 in ((0.55, 0.89), (-0.89, -0.55)):
        q += box_quads((x0, 2.32, 0.64), (x1, 2.34, 0.82), {"front": HEAD})
        q += box_quads((x0, -2.34, 0.64), (x1, -2.32, 0.82), {"rear": TAIL})
    # The cabin: glass all round, a body-coloured roof.
    q += box_quads((-0.82, -1.25, 0.9), (0.82, 0.95, 1.38),
                   {"right": GLASS, "left": GLASS, "front": GLASS, "rear": GLASS})
    q += box_quads((-0.8, -1.2, 1.38), (0.8, 0.9, 1.46),
                   {"right": BODY, "left": BODY, "front": BODY, "rear": BODY, "top": BODY})
    # Four wheels: tyres dark, hubs grey on their outer faces.
    for x0, x1, side, hub in ((0.7, 0.96, "right", (0.96, 0.97)), (-0.96, -0.7, "left", (-0.97, -0.96))):
        for y in (1.45, -1.45):
            q += box_quads((x0, y - 0.34, 0.0), (x1, y + 0.34, 0.62), all_faces(DARK))
            q += box_quads((hub[0], y - 0.16, 0.15), (hub[1], y + 0.16, 0.47), {side: GREY})
    # Mirrors.
    for x0, x1 in ((0.82, 0.92), (-0.92, -0.82)):
        q += box_quads((x0, 0.7, 0.95), (x1, 0.82, 1.05), all_faces(DARK))
    return q


GREYS = [0x30, 0x48, 0x60, 0x78, 0x90, 0xA8, 0xC0, 0xD8, 0xE8, 0xF4]


def boat_quads():
    q = []
    # The hull below the deck line, white above the water and dark below it.
    q += box_quads((-1.945, -6.0, -0.99), (1.945, 5.2, -0.2), {
        "right": 0x50, "left": 0x50, "rear": 0x48, "bottom": 0x30})
    q += box_quads((-1.945, -6.0, -0.2), (1.945, 5.2, 0.45), {
        "right": 0xE8, "left": 0xE8, "rear": 0xD8, "top": 0xC0})
    # The bow, narrower than the hull.
    q += box_quads((-1.3, 5.2, -0.7), (1.3, 6.412, 0.45), all_faces(0xD0))
    # The cabin and its windows, the stern's platform and the outboard.
    q += box_quads((-1.3, -2.6, 0.45), (1.3, 1.4, 1.2), all_faces(0xF4))
    q += box_quads((-1.25, -2.65, 0.75), (1.25, 1.45, 1.05), {"right": 0x38, "left": 0x38, "front": 0x38, "rear": 0x38})
    q += box_quads((-1.1, -2.3, 1.2), (1.1, 1.1, 1.449), all_faces(0xA8))
    q += box_quads((-1.6, -6.412, -0.3), (1.6, -6.0, 0.2), all_faces(0x78))
    q += box_quads((-0.3, -6.3, -0.9), (0.3, -5.7, 0.3), all_faces(0x60))
    return q


def f(v):
    return f"{v:.4f}f".replace("-0.0000f", "0.0000f")


def vertex(position, normal, material, colour):
    p = ", ".join(f(c) for c in position)
    n = ", ".join(f(c) for c in normal)
    return f"    {{{{{p}}}, {{{n}}}, {material}, 0x{colour:06X}}},"


def main():
    car_vertices, car_indices = [], []
    for normal, corners, material in car_quads():
        base = len(car_vertices)
        car_vertices += [vertex(c, normal, material, 0xFFFFFF) for c in corners]
        car_indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    boat_vertices = []
    for normal, corners, grey in boat_quads():
        colour = grey << 16 | grey << 8 | grey
        for i in (0, 1, 2, 0, 2, 3):
            boat_vertices.append(vertex(corners[i], normal, 6, colour))

    print("// Written by data/traffic_meshes.py: the distant traffic's car and boat.")
    print('#include "panorama_traffic_mesh_data.hpp"')
    print()
    print("namespace vl::host::native::p2::mesh_data {")
    print()
    print(f"const MeshVertex kCarVertices[{len(car_vertices)}] = {{")
    print("\n".join(car_vertices))
    print("};")
    print()
    print(f"const uint16_t kCarTriangles[{len(car_indices)}] = {{")
    for i in range(0, len(car_indices), 12):
        print("    " + ", ".join(str(v) for v in car_indices[i:i + 12]) + ",")
    print("};")
    print()
    print(f"const MeshVertex kBoatVertices[{len(boat_vertices)}] = {{")
    print("\n".join(boat_vertices))
    print("};")
    print()
    print("}  // namespace vl::host::native::p2::mesh_data")


main()
