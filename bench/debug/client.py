# client.py EXE [BREAKPOINTS | plain]: runs EXE under the debug agent as a
# minimal client does: reads the metadata, sets BREAKPOINTS breakpoints in
# the function "other" (none by default), sends "continue" and waits; with
# "plain" runs EXE without a debugger. Prints the seconds the program ran:
# under the client from "continue" to its end, so that setting breakpoints
# is not counted.
import os, socket, subprocess, sys, tempfile, time

exe, mode = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "0"
if mode == "plain":
    env = {k: v for k, v in os.environ.items() if k != "ZELK_DBG_PIPE"}
    start = time.monotonic()
    subprocess.run([exe], env=env, stdout=subprocess.DEVNULL, check=True)
    print("%.3f" % (time.monotonic() - start))
    sys.exit(0)
count = int(mode)
with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "zelk_dbg_bench")
    server = socket.socket(socket.AF_UNIX)
    server.bind(path)
    server.listen(1)
    program = subprocess.Popen([exe], env=dict(os.environ, ZELK_DBG_PIPE=path), stdout=subprocess.DEVNULL)
    conn, _ = server.accept()
    lines = conn.makefile("rw")
    other = None
    for line in lines:
        words = line.split()
        if words[:1] == ["fn"] and words[2] == "other":
            other = words[1]
        if words == ["metaend"]:
            break
    for k in range(count):
        lines.write("bpx %s %d 1\n" % (other, 1000 + k))
        lines.flush()
        lines.readline()
    start = time.monotonic()
    lines.write("continue\n")
    lines.flush()
    program.wait()
    print("%.3f" % (time.monotonic() - start))
