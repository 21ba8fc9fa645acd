"""A test script that runs its unittest cases inside the first of two network namespaces,
beside a simulated fleet in the second (tools/netns, tools/devsim):

    if __name__ == "__main__":
        fleet_test.main(__file__, scenario, "vl-my-test-")

Run plainly, the script builds the namespaces and the fleet from scenario() and runs itself
again with --inner in the first namespace, where unittest takes its cases; the fleet's
folder reaches the cases as VE_LUNA_FLEET_DIR."""

import json
import os
import sys
import tempfile
import unittest

import veluna_e2e as e2e

sys.path[:0] = [os.path.join(e2e.REPO, "tools", "netns"), os.path.join(e2e.REPO, "tools", "devsim")]
import netns  # noqa: E402


def outer(script, scenario, prefix, timeout=280):
    netns.require_privileges()
    import fleet
    with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
        path = os.path.join(tmp, "scenario.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(scenario(), f)
        with netns.Network(count=2) as net:
            with fleet.Fleet(net, path, first=1) as fl:
                env = dict(os.environ, VE_LUNA_FLEET_DIR=fl.dir)
                try:
                    return net.ns[0].run(["/usr/bin/python3", os.path.abspath(script), "--inner"] + sys.argv[1:],
                                         env=env, timeout=timeout).returncode
                except BaseException:
                    fl.kill()
                    raise


def main(script, scenario, prefix, timeout=280):
    if "--inner" in sys.argv:
        unittest.main(module="__main__", argv=[sys.argv[0], "-v"] + [a for a in sys.argv[1:] if a != "--inner"])
    else:
        sys.exit(outer(script, scenario, prefix, timeout))
