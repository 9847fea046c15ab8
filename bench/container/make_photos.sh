#!/bin/sh
# Makes the container benchmark's real-sized photographs in <folder>: twelve JPEGs of 12 to 24
# megapixels with a camera's detail (a fractal landscape with sensor noise, 4:2:0 at quality 92,
# 3 to 7 MB each) and the metadata a camera writes, set by exiftool: make, model, lens, serial
# number, dates, exposure, GPS, copyright, a 160x120 embedded thumbnail and an XMP packet.
set -eu
out=$1
mkdir -p "$out"
i=0
for size in 4000x3000 4608x3456 5472x3648 6000x4000; do
  w=${size%x*}
  h=${size#*x}
  for shot in 1 2 3; do
    photo="$out/photo-$i.jpg"
    convert -seed $((i + 11)) -size "$((w / 4))x$((h / 4))" plasma:fractal -blur 0x0.8 -resize "${size}!" \
      -attenuate 0.35 +noise Gaussian -sampling-factor 2x2 -quality 92 "$photo"
    convert "$photo" -thumbnail 160x120 -quality 80 "$out/thumbnail.jpg"
    exiftool -q -q -overwrite_original -n \
      -Make="Camera Maker" -Model="Model $((i % 4 + 1)) Mark II" -LensModel="24-70mm F2.8" \
      -SerialNumber="$((4021000 + i))" -Software="Firmware 1.$shot" -Artist="A. Photographer" \
      -Copyright="(c) 2024 A. Photographer" -Orientation=1 -XResolution=300 -YResolution=300 -ResolutionUnit=2 \
      -DateTimeOriginal="2024:05:0$shot 07:08:$((10 + i))" -CreateDate="2024:05:0$shot 07:08:$((10 + i))" \
      -ModifyDate="2024:05:0$shot 09:00:00" -ExposureTime=0.004 -FNumber=5.6 -ISO=$((100 * shot)) \
      -FocalLength=$((24 + 4 * i)) -ExposureProgram=3 -MeteringMode=5 -Flash=16 -WhiteBalance=0 \
      -ColorSpace=1 -ExifImageWidth="$w" -ExifImageHeight="$h" \
      -GPSLatitude="52.$((3000 + i))" -GPSLatitudeRef=N -GPSLongitude="1.$((2000 + i))" -GPSLongitudeRef=W \
      -GPSAltitude="$((30 + i))" -GPSAltitudeRef=0 -GPSDateStamp="2024:05:0$shot" -GPSTimeStamp="07:08:$((10 + i))" \
      "-ThumbnailImage<=$out/thumbnail.jpg" \
      -XMP-dc:Title="Shot $i" -XMP-dc:Creator="A. Photographer" -XMP-dc:Subject="landscape" \
      -XMP-xmp:Rating=$((i % 5 + 1)) "$photo"
    i=$((i + 1))
  done
done
rm -f "$out/thumbnail.jpg"
