package morvane.servers;

import java.lang.reflect.Method;

import org.codelibs.elasticsearch.runner.ElasticsearchClusterRunner;

/**
 * Starts the nodes on the codelibs cluster runner (Elasticsearch 2.1, 2.4 and
 * 7.10) for the local test servers (scripts/servers), with the runner's own
 * options, as the runner's own main does, but on any port.
 *
 * The runner looks for a free port from its base port up to a limit (HTTP
 * 9299, transport 9399) and refuses a base beyond it ("The http port 9402 is
 * unavailable."). Its command line cannot change the limits; its setters can,
 * and a negative limit makes it take the base port as given. Each node pins
 * its ports in its own settings anyway (scripts/servers), so the runner never
 * moved it to another port.
 *
 * The runner names every node "Node 1" (one node per JVM here), over any
 * node.name in the node's settings file; the nodes of a local cluster need
 * names of their own, given as the system property morvane.node.name, which
 * goes into the settings before the runner picks its default.
 */
public final class RunnerLauncher {

    private RunnerLauncher() {}

    public static void main(String[] args) throws Exception {
        ElasticsearchClusterRunner runner = new ElasticsearchClusterRunner();
        runner.setMaxHttpPort(-1);
        // The 2.x runners look for a transport port as well; the 7.10 one
        // leaves it to the node's settings and has no such setter.
        try {
            Method setter = ElasticsearchClusterRunner.class.getMethod("setMaxTransportPort", int.class);
            setter.invoke(runner, -1);
        } catch (NoSuchMethodException e) {
            // 7.10
        }
        String nodeName = System.getProperty("morvane.node.name");
        if (nodeName != null) {
            runner.onBuild((number, settings) -> settings.put("node.name", nodeName));
        }
        Runtime.getRuntime().addShutdownHook(new Thread(() -> close(runner), "runner-shutdown"));
        runner.build(args);
        // the nodes' own threads are daemons: without this wait the JVM would exit
        while (!runner.isClosed()) {
            try {
                Thread.sleep(5000);
            } catch (InterruptedException e) {
                return;
            }
        }
    }

    private static void close(ElasticsearchClusterRunner runner) {
        try {
            runner.close();
        } catch (Exception e) {
            e.printStackTrace();
        }
    }
}
