"""Fault-injection and load drivers for the desktop engine (through corbellane-bridge) and the
reference server, run as real processes on loopback."""
