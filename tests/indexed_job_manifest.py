#!/usr/bin/python3
"""Reads an Indexed Job manifest of docs/cluster for a test that runs its
command as the pods would, and checks what the recipe relies on: Indexed
completions run all at once, KORVANE_SHARDS the index count, restartPolicy
Never (which a pod failure policy needs), 75 counted (retried) and 1 and 2
failing the index, /bin/sh -c as the command, and no key pair in the
manifest (with a store, a Secret gives it).

  indexed_job_manifest.py MANIFEST WORK [PLACE ...]

Writes WORK/job.sh (KORVANE_SHARDS, SHARDS and, with a store, REGION, as
shell assignments) and WORK/script (the pod's script, each absolute folder
PLACE moved below WORK).
"""

import re
import shlex
import sys

import yaml


def main():
    manifest, work, places = sys.argv[1], sys.argv[2], sys.argv[3:]
    job = yaml.safe_load(open(manifest, encoding="utf-8"))
    body = job["spec"]
    pod = body["template"]["spec"]
    container = pod["containers"][0]
    assert body["completionMode"] == "Indexed"
    assert body["completions"] == body["parallelism"]
    env = {e["name"]: e["value"] for e in container.get("env", [])}
    assert int(env["KORVANE_SHARDS"]) == body["completions"], "KORVANE_SHARDS is not the index count"
    assert not {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"} & set(env), env
    if "AWS_REGION" in env:
        assert any("secretRef" in source for source in container["envFrom"]), container
    assert pod["restartPolicy"] == "Never"
    actions = {}
    for rule in body["podFailurePolicy"]["rules"]:
        codes = rule.get("onExitCodes")
        if codes:
            assert codes["containerName"] == container["name"] and codes["operator"] == "In"
            for code in codes["values"]:
                actions[code] = rule["action"]
    assert actions.get(75) == "Count", actions
    assert actions.get(1) == "FailIndex" and actions.get(2) == "FailIndex", actions
    assert container["command"] == ["/bin/sh", "-c"], container["command"]
    script = container["args"][0]
    def folder(place):
        return r"(?<![\w./])" + re.escape(place) + r"(?=/)"
    for place in places:
        assert re.search(folder(place), script), place
    if places:
        # In one pass, so that no moved place is moved again.
        pattern = "|".join(folder(place) for place in places)
        script = re.sub(pattern, lambda m: work + m.group(0), script)
    with open(work + "/job.sh", "w", encoding="utf-8") as out:
        out.write("KORVANE_SHARDS=%s\nSHARDS=%d\n" % (shlex.quote(env["KORVANE_SHARDS"]),
                                                     body["completions"]))
        if "AWS_REGION" in env:
            out.write("REGION=%s\n" % shlex.quote(env["AWS_REGION"]))
    with open(work + "/script", "w", encoding="utf-8") as out:
        out.write(script + "\n")


if __name__ == "__main__":
    sys.exit(main())
