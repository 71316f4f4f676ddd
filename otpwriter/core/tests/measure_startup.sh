#!/bin/sh
# Start-up cost of the tool: 50 runs of "/h" with output to a file, laid out as
# on a production line (tool in a subfolder, UI configuration file above it).
# The same number of runs of /bin/true gives the host's floor for starting a
# process, which a loaded machine raises for both.
# Usage: measure_startup.sh PATH/TO/Otpwriter
set -e
exe=${1:?path to Otpwriter}
dir=$(mktemp -d)
mkdir -p "$dir/x64"
cp "$exe" "$dir/x64/Otpwriter64"
printf 'GUI_MODE=0\r\n' > "$dir/QmOtptoolUI.cfg"
runs=50
start=$(date +%s%N)
i=0
while [ $i -lt $runs ]; do
  /bin/true > "$dir/out.txt" < /dev/null
  i=$((i + 1))
done
floor=$(( $(date +%s%N) - start ))
start=$(date +%s%N)
i=0
while [ $i -lt $runs ]; do
  "$dir/x64/Otpwriter64" /h > "$dir/out.txt" < /dev/null || [ $? -eq 5 ]
  i=$((i + 1))
done
end=$(date +%s%N)
echo "$runs runs: $(( (end - start) / 1000000 )) ms, $(( (end - start) / (runs * 1000) )) us per run" \
     "(/bin/true: $(( floor / (runs * 1000) )) us per run)"
rm -rf "$dir"
