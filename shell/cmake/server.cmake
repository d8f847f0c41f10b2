# Build pieces of the page server module (display font, fuzz targets).
