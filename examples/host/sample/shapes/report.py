"""Prints the measures of a few polygons."""
from shapes.geometry import polygon_area, perimeter

SQUARE = [(0, 0), (2, 0), (2, 2), (0, 2)]
TRIANGLE = [(0, 0), (4, 0), (0, 3)]


def describe(name, corners):
    return f"{name}: area {polygon_area(corners)}, perimeter {perimeter(corners):.2f}"


if __name__ == "__main__":
    for name, corners in (("square", SQUARE), ("triangle", TRIANGLE)):
        print(describe(name, corners))
