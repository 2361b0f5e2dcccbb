# Sourced by the scripts that run tests, with build_dir set: tests keep their settings,
# registry, log and desktop files inside the build folder, never in the user's home
# (documents folder included) or the machine-wide settings folder, and show their windows
# offscreen.
test_home=$PWD/$build_dir/test-home
rm -rf "$test_home"
mkdir -p "$test_home"/{home,config,machine,state,cache,data}
export HOME=$test_home/home
export XDG_CONFIG_HOME=$test_home/config XDG_CONFIG_DIRS=$test_home/machine XDG_STATE_HOME=$test_home/state
export XDG_CACHE_HOME=$test_home/cache XDG_DATA_HOME=$test_home/data
export QT_QPA_PLATFORM=offscreen
