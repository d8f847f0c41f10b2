"""Sends command lines to the driver one at a time, each once the one before it is answered, and
prints the answers: the driver's input stays open until the last answer is in, so that the end of
the input, which stops the steps sent after it, comes after them."""
import json, subprocess, sys


def converse(lines):
    driver = subprocess.Popen(sys.argv[1:2], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    for line in lines:
        driver.stdin.write(json.dumps(line) + "\n")
        driver.stdin.flush()
        print(driver.stdout.readline(), end="")
    driver.stdin.close()
    sys.exit(driver.wait())
