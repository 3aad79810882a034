# Empty custom commands generated dependencies file for zelt.
# This may be replaced when dependencies are built.
