"""Measures of polygons given as lists of (x, y) corners."""
import math


def polygon_area(corners):
    """The area of a simple polygon, by the shoelace formula."""
    twice_area = 0.0
    for (x1, y1), (x2, y2) in zip(corners, corners[1:] + corners[:1]):
        twice_area += x1 * y2 - x2 * y1
    return abs(twice_area) / 2


def perimeter(corners):
    """The length of the polygon's boundary."""
    return sum(math.dist(a, b) for a, b in zip(corners, corners[1:] + corners[:1]))
