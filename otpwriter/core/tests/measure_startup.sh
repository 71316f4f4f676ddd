#!/bin/sh
# Start-up cost of the tool: 50 runs of "/h" with output to a file, laid out as
# on a production line (tool in a subfolder, UI configuration file above it).
# Usage: measure_startup.sh PATH/TO/Otpwriter
set -e
exe=${1:?path to Otpwriter}
dir=$(mktemp -d)
mkdir -p "$dir/x64"
cp "$exe" "$dir/x64/Otpwriter64"
printf 'GUI_MODE=0\r\n' > "$dir/QmOtptoolUI.cfg"
start=$(date +%s%N)
i=0
while [ $i -lt 50 ]; do
  "$dir/x64/Otpwriter64" /h > "$dir/out.txt" < /dev/null || [ $? -eq 5 ]
  i=$((i + 1))
done
end=$(date +%s%N)
echo "50 runs: $(( (end - start) / 1000000 )) ms, $(( (end - start) / 50000 )) us per run"
rm -rf "$dir"
