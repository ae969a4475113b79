"""Plane shapes: polygons by their corners."""
from shapes.geometry import polygon_area, perimeter
