"""Loopback helper servers for the fault, bad-input and credential tests: a
proxy that counts, delays or cuts requests on their way to a real server, a
fake server that answers badly on purpose, and nginx in front of the real
servers with authentication and TLS."""
