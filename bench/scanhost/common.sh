# What the scanhost benchmark scripts share; sourced.

# A loopback port free now.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# openocd's configuration for the two-device chain (6-bit IRs) of the test
# chain peer speaking bit-bang on the given loopback port, into the file.
write_openocd_cfg() {  # file, port
    cat >"$1" <<CFG
adapter driver remote_bitbang
remote_bitbang host 127.0.0.1
remote_bitbang port $2
transport select jtag
jtag newtap dev0 tap -irlen 6
jtag newtap dev1 tap -irlen 6
gdb_port disabled
tcl_port disabled
telnet_port disabled
CFG
}
