# Empty dependencies file for _zelt.
# This may be replaced when dependencies are built.
